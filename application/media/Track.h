#pragma once
// One track of a media: wraps a back end's TrackImpl, serves as the key of per-track tables (identity: two Tracks are
// equal only when they are the same object) and announces enabling and disabling on the default notification
// center, with the track as object. A subtitle track's list changes are announced by key-value observation of the
// Track under the key "subtitles" (sent by its SubtitleTrack).
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "application/media/TrackImpl.h"
#include "platform/foundation/Observable.h"

namespace tavren {

class Media;

class Track : public platform::Observable {
public:
    static constexpr const char* willEnableNotification = "Track.willEnableNotification";
    static constexpr const char* didEnableNotification = "Track.didEnableNotification";
    static constexpr const char* willDisableNotification = "Track.willDisableNotification";
    static constexpr const char* didDisableNotification = "Track.didDisableNotification";
    static constexpr const char* didChangeVideoDecodeStatusNotification =
        "Track.didChangeVideoDecodeStatusNotification";

    // Wraps an implementation (a track cannot exist without one: null throws std::invalid_argument) and tells the
    // implementation it is wrapped.
    static std::shared_ptr<Track> make(std::shared_ptr<TrackImpl> impl);

    const std::shared_ptr<TrackImpl>& impl() const { return impl_; }

    // Identifier given by the owning media; none until it sets it.
    std::optional<int64_t> id() const;
    void setId(std::optional<int64_t> id);
    // The owning media (weak); set by the media.
    std::shared_ptr<Media> media() const;
    void setMedia(const std::shared_ptr<Media>& media);
    // For owners whose lifetime is kept elsewhere: any object whose life stands for the media's.
    void setMediaLifetime(std::weak_ptr<void> media);

    bool isEnabled() const { return impl_->isEnabled(); }
    // A change posts will/did notifications around the write while the media is alive; the same value does nothing.
    // Called off the main thread, the change is made at once and both notifications are posted on the main queue
    // afterwards, so their observers always run on the main thread.
    void setEnabled(bool enabled);

    // "subtitles": the implementation's subtitle list (a shared snapshot).
    std::any valueForKey(const std::string& key) const override;

private:
    explicit Track(std::shared_ptr<TrackImpl> impl) : impl_(std::move(impl)) {}
    bool mediaAlive() const;

    const std::shared_ptr<TrackImpl> impl_;
    mutable std::mutex mutex_;
    std::optional<int64_t> id_;
    std::weak_ptr<void> media_;
};

}  // namespace tavren
