#pragma once
// The overlays of the player layer.
//
// SubtitleOverlay shows one subtitle track: its current subtitles drawn into shots by a subtitle renderer, placed by
// two subtitle layers (shots with a position on the video, the others by the overlay's location), each shot a
// sublayer of the player layer's subtitle containers, so the tree composites them over the picture. The renderer is
// the built-in one, or for a track that carries a processor the one the processor renderer factory makes (libass's,
// when it is installed). Track overlays draw on their own serial queue ("com.tavren.SubtitleRenderer"): each request
// takes one snapshot of what the main thread set (indexes, time, sizes, scale, style, enabled) under the overlay's
// lock; a request that is stale when it runs is dropped (the built-in renderer draws only the subtitles current at
// the latest time; a time-dependent renderer draws only within 0.25 s of its request, and its shots are shown only
// within 0.5 s), and the results reach the layers on the main queue. A queued request keeps the player layer alive;
// it is released on the main queue, so the tree is never torn down on the render queue.
//
// UserOverlay shows one message made by the application (a status message, a preview) through a private subtitle
// track with one subtitle, with the same renderer, style, margins and placement as subtitles; it draws on the main
// thread.
#include <functional>
#include <memory>
#include <mutex>
#include <set>

#include "application/document/PlayerWindow.h"
#include "application/engine/video/PlayerLayer.h"
#include "application/subtitles/model/SubtitleLayer.h"
#include "application/subtitles/model/SubtitleRenderer.h"
#include "application/subtitles/model/SubtitleTrack.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/AttributedString.h"
#include "platform/quartzcore/Layer.h"

namespace tavren {

// It is also the overlay the document restyles, moves and re-margins while the settings' outputs are edited.
class SubtitleOverlay : public PlayerLayer::SubtitleOSD,
                        public SubtitleOutputOverlay,
                        public platform::LayerDelegate,
                        public std::enable_shared_from_this<SubtitleOverlay> {
public:
    // Makes the renderer of a track that carries a processor; none keeps the built-in renderer.
    using ProcessorRendererFactory =
        std::function<std::shared_ptr<SubtitleRenderer>(const std::shared_ptr<SubtitleTrackProcessor>& processor)>;
    static void setProcessorRendererFactory(ProcessorRendererFactory factory);
    static ProcessorRendererFactory installedProcessorRendererFactory();
    // The renderer an overlay of the track uses.
    static std::shared_ptr<SubtitleRenderer> makeRenderer(const std::shared_ptr<Track>& track);

    // A track overlay (drawn on its render queue). `renderer` replaces the usual choice (tests).
    static std::shared_ptr<SubtitleOverlay> make(PlayerLayer& owner, const std::shared_ptr<Track>& track,
                                                 std::shared_ptr<SubtitleRenderer> renderer = nullptr);
    ~SubtitleOverlay() override;

    std::shared_ptr<Track> track() const override { return track_; }
    std::set<int> indexes() const override;
    void setIndexes(const std::set<int>& indexes) override;
    void render(double time) override;
    void setNeedsRender(bool updateGeometry) override;
    bool rendererIsStatic() const override { return isStatic_; }
    void setOSDType(OSDType type) override;
    void setOSDDepth(double depth) override;
    double contentsScale() const override { return contentsScale_; }
    void setContentsScale(double scale) override;
    std::optional<SubtitleStyle> subtitleStyle() const override;
    // A different style re-renders.
    void setSubtitleStyle(const SubtitleStyle& style) override;
    SubtitleOSDLocation location() const override { return location_; }
    // Files the overlay in the upper or lower list again and lays the tree out.
    void setLocation(const SubtitleOSDLocation& location) override;
    void layout(double& edge) override;

    bool isEnabled() const override;
    void setEnabled(bool enabled) override;
    // Percent of the screen width and height; raised to marginMin points.
    Size margin() const { return margin_; }
    void setMargin(Size margin) override { margin_ = margin; }
    bool supportsLibassHiDPI() const override;
    void setSupportsLibassHiDPI(bool on) override;
    Size marginMin() const { return marginMin_; }
    void setMarginMin(Size margin) { marginMin_ = margin; }
    // The area the renderer lays subtitles out in and its margin (from the player layer's root).
    void screenGeometry(Size* size, Size* margin) const;
    const std::shared_ptr<SubtitleRenderer>& renderer() const { return renderer_; }

    // The layers that carry the shots (sublayers of the fixed and unfixed containers).
    const platform::LayerPtr& fixedLayer() const { return fixedLayer_; }
    const platform::LayerPtr& unfixedLayer() const { return unfixedLayer_; }
    const SubtitleLayer& fixedShots() const { return fixed_; }
    const SubtitleLayer& unfixedShots() const { return unfixed_; }
    // Whether replaced shots fade (every overlay but an "ass" track's).
    bool isAnimatable() const { return animatable_; }
    // The delegate of both shot layers: replaced shots fade while the player layer fades its overlays outside a
    // live resize; nothing else of theirs animates.
    std::optional<platform::LayerAction> actionForLayer(const platform::Layer& layer, const std::string& key) override;

    // Tests: waits until every queued render has run (their results may still wait on the main queue).
    void waitForRenderQueue();

protected:
    SubtitleOverlay(std::weak_ptr<PlayerLayer> owner, std::shared_ptr<Track> track,
                    std::shared_ptr<SubtitleRenderer> renderer, bool renderQueue);
    // Puts the overlay's layers in the player layer's containers (the user part's for a user overlay).
    virtual void attach();
    // Makes the overlay the delegate of its shot layers (once it is owned).
    void adoptShotLayers();
    virtual void updateScreenGeometry();
    // What one render draws, taken on the main thread.
    struct Request {
        std::set<int> indexes;
        double time = 0;
        bool enabled = true;
        Size screenSize, screenMargin, frameSize;
        double contentsScale = 1;
        SubtitleStyle style;
        bool geometryChanged = false;
        bool libassHiDPI = true;
    };
    Request takeRequest(double time);
    // Brings the renderer up to date with a request and draws the given indexes.
    std::optional<std::vector<SubtitleShot>> draw(const Request& request, const std::set<int>& indexes);
    void applyShots(std::vector<SubtitleShot> shots);
    void emptyLayers();

    std::weak_ptr<PlayerLayer> owner_;
    std::shared_ptr<Track> track_;
    std::shared_ptr<SubtitleRenderer> renderer_;
    bool isStatic_;
    platform::DispatchQueuePtr renderQueue_;
    std::atomic<bool> stopRequested_{false};

    // Written on the main thread, read by the render queue through takeRequest's snapshot.
    mutable std::mutex mutex_;
    std::set<int> indexes_;
    bool enabled_ = true;
    Size screenSize_, screenMargin_;
    Size frameSize_;
    SubtitleStyle style_;
    bool screenDirty_ = true;
    bool supportsLibassHiDPI_ = true;

    double time_ = std::numeric_limits<double>::quiet_NaN();  // main thread: the last render's time
    double contentsScale_ = 1;
    Size margin_{1, 5};
    Size marginMin_;
    SubtitleOSDLocation location_;
    SubtitleLayer fixed_, unfixed_;
    bool animatable_ = true;
    platform::LayerPtr fixedLayer_;
    platform::LayerPtr unfixedLayer_;
};

class UserOverlay : public SubtitleOverlay {
public:
    // A user overlay, not yet shown: PlayerLayer::User::addOSD shows it (and `show` does both).
    static std::shared_ptr<UserOverlay> make(PlayerLayer& owner);
    // Makes one and adds it to the player layer's user part.
    static std::shared_ptr<UserOverlay> show(PlayerLayer& owner);

    // The message; none when its text is empty. Setting none clears both layers at once, without rendering.
    std::optional<platform::AttributedString> attributedString() const;
    void setAttributedString(std::optional<platform::AttributedString> message);
    // Renders for time 0 when the message is not empty.
    void setNeedsRender(bool updateGeometry) override;

protected:
    UserOverlay(std::weak_ptr<PlayerLayer> owner, std::shared_ptr<Track> track);
    void attach() override;
    void updateScreenGeometry() override;

private:
    std::shared_ptr<SubtitleTrack> subtitleTrack_;
    platform::AttributedString message_;
};

// Gives a player layer the product's subtitle overlays (each subtitle track routed to it gets one). Whoever makes a
// player layer for a document calls it.
void equipPlayerLayer(PlayerLayer& layer);

// The product's processor renderer factory: libass's renderer for a track with a libass processor (HiDPI as
// "Tavren_supportsLibassHiDPI" says, on when unset), none for any other processor.
SubtitleOverlay::ProcessorRendererFactory makeLibassRendererFactory();

}  // namespace tavren
