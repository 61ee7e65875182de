#pragma once
// What both renderers share: the table of player layers that show each video track, guarded by one lock that is
// never held while a hook, the delegate or the back end is called, and the weak link to the player.
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "application/engine/video/PlayerLayer.h"
#include "application/engine/video/RendererTiming.h"
#include "application/media/PlayerRenderer.h"

namespace tavren {

class PlayerRendererBase : public PlayerRenderer {
public:
    using LayerTable = std::vector<std::pair<std::shared_ptr<Track>, std::vector<std::shared_ptr<PlayerLayer>>>>;

    std::shared_ptr<PlayerRendererDelegate> delegate() const override;
    void setDelegate(const std::shared_ptr<PlayerRendererDelegate>& delegate) override;
    bool isSuspended() const override { return false; }
    void invalidate() override;
    void setTimingSource(const std::shared_ptr<RendererTimingSource>& source) override {}
    void addVideoLayer(const std::shared_ptr<PlayerLayer>& layer, const std::shared_ptr<Track>& track) final;
    void removeVideoLayer(const std::shared_ptr<PlayerLayer>& layer, const std::shared_ptr<Track>& track) final;
    void outputMediaDataWillChange(const std::optional<std::string>& reason) override {}
    void setRate(bool isPlaying, float rate) override {}
    void willSeek() override {}
    void didSeek() override {}
    virtual void displayTiming(const RendererTiming& timing, const std::string& reason) {}
    void suspend(const std::string& reason) override {}
    void resume(const std::optional<std::string>& reason) override {}

    // The table (a copy, taken under the lock).
    LayerTable videoLayers() const;

protected:
    virtual void attachVideoLayer(const std::shared_ptr<PlayerLayer>& layer, const std::shared_ptr<Track>& track) {}
    virtual void detachVideoLayer(const std::shared_ptr<PlayerLayer>& layer, const std::shared_ptr<Track>& track) {}
    void clearVideoLayers();

private:
    mutable std::mutex videoLayersLock_;
    LayerTable videoLayers_;
    std::weak_ptr<PlayerRendererDelegate> delegate_;
};

}  // namespace tavren
