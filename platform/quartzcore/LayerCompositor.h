#pragma once
// Composites a layer tree into a drawing context or a bitmap: each visible layer, back to front, with its transform
// about its anchor, its opacity, its clip when it masks to its bounds, then its background colour, its contents
// scaled into its bounds by its gravity, its sublayers and its border on top.
#include "platform/graphics/GraphicsContext.h"
#include "platform/graphics/Image.h"
#include "platform/quartzcore/Layer.h"

namespace platform {

class LayerCompositor {
public:
    // Draws `layer` (and its tree) in the context's current user space, taken as the layer's own coordinates.
    static void render(const Layer& layer, GraphicsContext& context);
    // Draws a tree into a new bitmap of the root's bounds at a scale (pixels per point), the root's bounds' origin at
    // the bottom-left pixel. Pending display and layout run first. An empty root gives an invalid image.
    static Image composite(Layer& root, double scale = 1);
};

}  // namespace platform
