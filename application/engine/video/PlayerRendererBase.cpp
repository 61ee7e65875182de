#include "application/engine/video/PlayerRendererBase.h"

#include <algorithm>

namespace tavren {

std::shared_ptr<PlayerRendererDelegate> PlayerRendererBase::delegate() const {
    std::lock_guard<std::mutex> lock(videoLayersLock_);
    return delegate_.lock();
}

void PlayerRendererBase::setDelegate(const std::shared_ptr<PlayerRendererDelegate>& delegate) {
    std::lock_guard<std::mutex> lock(videoLayersLock_);
    delegate_ = delegate;
}

void PlayerRendererBase::invalidate() { clearVideoLayers(); }

void PlayerRendererBase::clearVideoLayers() {
    std::lock_guard<std::mutex> lock(videoLayersLock_);
    videoLayers_.clear();
}

PlayerRendererBase::LayerTable PlayerRendererBase::videoLayers() const {
    std::lock_guard<std::mutex> lock(videoLayersLock_);
    return videoLayers_;
}

void PlayerRendererBase::addVideoLayer(const std::shared_ptr<PlayerLayer>& layer, const std::shared_ptr<Track>& track) {
    if (!layer || !track) return;
    {
        std::lock_guard<std::mutex> lock(videoLayersLock_);
        auto it = std::find_if(videoLayers_.begin(), videoLayers_.end(), [&](auto& e) { return e.first == track; });
        if (it == videoLayers_.end()) {
            videoLayers_.emplace_back(track, std::vector<std::shared_ptr<PlayerLayer>>{layer});
        } else {
            if (std::find(it->second.begin(), it->second.end(), layer) != it->second.end()) return;
            it->second.push_back(layer);
        }
    }
    attachVideoLayer(layer, track);
}

void PlayerRendererBase::removeVideoLayer(const std::shared_ptr<PlayerLayer>& layer,
                                          const std::shared_ptr<Track>& track) {
    detachVideoLayer(layer, track);
    std::lock_guard<std::mutex> lock(videoLayersLock_);
    auto it = std::find_if(videoLayers_.begin(), videoLayers_.end(), [&](auto& e) { return e.first == track; });
    if (it == videoLayers_.end()) return;
    auto& list = it->second;
    list.erase(std::remove(list.begin(), list.end(), layer), list.end());
    if (list.empty()) videoLayers_.erase(it);
}

}  // namespace tavren
