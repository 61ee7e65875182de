#pragma once
// Shows a list of subtitle shots as layers and places them. A subtitle overlay owns a fixed SubtitleLayer for shots
// with a position (layoutShots) and an unfixed one for shots without (layout, by the overlay's location setting);
// for stereoscopic video every shot layer carries a duplicate for the second eye.
//
// The layer keeps its shot layers as plain values (frame, picture, scale, duplicate); the player layer's tree shows
// them as its own sublayers. Coordinates are the layer's: origin at the lower left, y growing upward.
// Main thread only, like all layer work of the player view.
#include <optional>
#include <vector>

#include "application/foundation/SubtitleOSDLocation.h"
#include "application/values/LayerTypes.h"
#include "application/subtitles/model/Subtitle.h"

namespace tavren {

class SubtitleLayer {
public:
    // What the layout asks of the overlay's letter box (the bands above and below the video).
    class LetterBox {
    public:
        virtual ~LetterBox() = default;
        // The height taken by the first (leading) or last (trailing) lines of a shot, each line's height times
        // the scale, that fit into the band above (below) the video; 0 when the first line does not fit.
        virtual double leadingLinesHeight(const std::vector<Rect>& lineRects, double scale) const = 0;
        virtual double trailingLinesHeight(const std::vector<Rect>& lineRects, double scale) const = 0;
        // True while the window is being resized live.
        virtual bool isLiveResizing() const = 0;
    };

    struct ShotLayer {
        SubtitleShot shot;
        Rect frame;
        double contentsScale = 1;
        // The second eye's copy, with its frame relative to the shot layer.
        std::optional<Rect> duplicate;
    };

    SubtitleLayer() = default;

    // The layer's own bounds and backing scale (set by the player layer).
    Rect bounds() const { return bounds_; }
    void setBounds(const Rect& bounds) { bounds_ = bounds; }
    double contentsScale() const { return contentsScale_; }
    void setContentsScale(double scale) { contentsScale_ = scale; }

    OSDType osdType() const { return osdType_; }
    // Every assignment, also of the same value: for a stereo type each shot layer gets its duplicate (one at most:
    // an existing one is kept); for 2D the duplicates go.
    void setOsdType(OSDType type);
    // Shift of the second copy, in points.
    double osdDepth() const { return osdDepth_; }
    void setOsdDepth(double depth) { osdDepth_ = depth; }

    // Replaces all shot layers, one per shot in order (with its duplicate for a stereo type); frames come with the
    // next layout.
    void setShots(std::vector<SubtitleShot> shots);
    // Copies the layer's contents scale to every shot layer.
    void updateContentsScale();

    // Places shots that have a position (the fixed layer); the others are left alone.
    void layoutShots();
    // Places shots that have no position (the unfixed layer). `edge` is the running edge of the pass over the
    // overlays (−1 at the start): shots stack on the ones laid out before them instead of overlapping.
    void layout(const SubtitleOSDLocation& location, const LetterBox& letterBox, double& edge, const Rect& videoRect,
                Size screenSize, Size margin);
    // Applies a frame by the stereo type.
    void setShotFrame(ShotLayer& layer, const Rect& rect) const;

    const std::vector<ShotLayer>& shotLayers() const { return shotLayers_; }
    ShotLayer& shotLayer(size_t index) { return shotLayers_.at(index); }

private:
    Rect bounds_;
    double contentsScale_ = 1;
    OSDType osdType_ = OSDType::_2D;
    double osdDepth_ = 4.0;
    std::vector<ShotLayer> shotLayers_;
};

}  // namespace tavren
