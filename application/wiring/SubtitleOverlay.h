#pragma once
// The overlay that shows one subtitle track in the player layer: the track's current subtitles drawn into shots by a
// subtitle renderer, placed by two subtitle layers (shots with a position on the video, the others by the overlay's
// location), each shot a sublayer of the player layer's subtitle containers, so the tree composites them over the
// picture. Main thread only, like the rest of the player layer. A track that carries a libass processor (ASS/SSA) is
// drawn by libass, every other one by the built-in renderer.
#include <memory>
#include <set>

#include "application/engine/video/PlayerLayer.h"
#include "application/subtitles/model/SubtitleLayer.h"
#include "application/subtitles/model/SubtitleRenderer.h"
#include "platform/quartzcore/Layer.h"

namespace tavren {

class SubtitleOverlay : public PlayerLayer::SubtitleOSD, public std::enable_shared_from_this<SubtitleOverlay> {
public:
    static std::shared_ptr<SubtitleOverlay> make(PlayerLayer& owner, const std::shared_ptr<Track>& track);
    ~SubtitleOverlay() override;

    std::shared_ptr<Track> track() const override { return track_; }
    std::set<int> indexes() const override { return indexes_; }
    void setIndexes(const std::set<int>& indexes) override { indexes_ = indexes; }
    void render(double time) override;
    void setNeedsRender(bool updateGeometry) override;
    // The built-in renderer draws when the shown subtitles change; libass animates, so it is asked at every update.
    bool rendererIsStatic() const override { return renderer_->rendersIndexedSubtitles(); }
    void setOSDType(OSDType type) override;
    void setOSDDepth(double depth) override;
    double contentsScale() const override { return contentsScale_; }
    void setContentsScale(double scale) override;
    std::optional<SubtitleStyle> subtitleStyle() const override { return renderer_->subtitleStyle(); }
    SubtitleOSDLocation location() const override { return location_; }
    void setLocation(const SubtitleOSDLocation& location) { location_ = location; }
    void layout(double& edge) override;

    // The layers that carry the shots (sublayers of the fixed and unfixed containers).
    const platform::LayerPtr& fixedLayer() const { return fixedLayer_; }
    const platform::LayerPtr& unfixedLayer() const { return unfixedLayer_; }
    const SubtitleLayer& fixedShots() const { return fixed_; }
    const SubtitleLayer& unfixedShots() const { return unfixed_; }
    // The renderer chosen for the track: libass's for a track with a libass processor, else the built-in one.
    const std::shared_ptr<SubtitleRenderer>& renderer() const { return renderer_; }

private:
    SubtitleOverlay(std::weak_ptr<PlayerLayer> owner, std::shared_ptr<Track> track);
    void attach();
    void updateSizes();
    void showShots();

    std::weak_ptr<PlayerLayer> owner_;
    std::shared_ptr<Track> track_;
    std::shared_ptr<SubtitleRenderer> renderer_;
    std::set<int> indexes_;
    double time_ = 0;
    double contentsScale_ = 1;
    SubtitleOSDLocation location_;
    SubtitleLayer fixed_, unfixed_;
    platform::LayerPtr fixedLayer_ = platform::Layer::make();
    platform::LayerPtr unfixedLayer_ = platform::Layer::make();
};

// Gives a player layer the product's subtitle overlays (each subtitle track routed to it gets one). Whoever makes a
// player layer for a document calls it.
void equipPlayerLayer(PlayerLayer& layer);

}  // namespace tavren
