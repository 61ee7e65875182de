#pragma once
// Composites a layer tree into a drawing context or a bitmap: each visible layer, back to front, with its transform
// about its anchor, its opacity, its clip when it masks to its bounds, then its background colour, its contents
// scaled into its bounds by its gravity, its sublayers and its border on top. A corner radius rounds the background,
// the border and the clip.
#include "platform/graphics/GraphicsContext.h"
#include "platform/graphics/Image.h"
#include "platform/quartzcore/Layer.h"

namespace platform {

class LayerCompositor {
public:
    // Draws `layer` (and its tree) in the context's current user space, taken as the layer's own coordinates.
    static void render(const Layer& layer, GraphicsContext& context);
    // What render() of `layer` is sure to cover with opaque pixels, in the space it is rendered into: its bounds (inside
    // its rounded corners) when its background is opaque, else the largest such rectangle of its opaque picture and its sublayers. Empty when
    // nothing is sure (hidden, translucent, rotated). A fill that render() draws over may leave this out.
    static Rect opaqueCover(const Layer& layer);
    // Whether render() of `layer` draws nothing at all: it is hidden or fully transparent, or it has no visible
    // background, no contents, no border and no sublayer that draws.
    static bool drawsNothing(const Layer& layer);
    // Draws a tree into a new bitmap of the root's bounds at a scale (pixels per point), the root's bounds' origin at
    // the bottom-left pixel. Pending display and layout run first. An empty root gives an invalid image.
    static Image composite(Layer& root, double scale = 1);
};

}  // namespace platform
