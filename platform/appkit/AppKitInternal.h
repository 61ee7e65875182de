#pragma once
// Plumbing shared by the files of the layer (not for its users).
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/appkit/View.h"

#include "platform/foundation/NotificationCenter.h"

namespace platform {
namespace appkit_detail {

// Posts a notification on the default center, synchronously, with the object as sender.
inline void post(const std::string& name, const std::shared_ptr<Object>& object) {
    NotificationCenter::defaultCenter().post(name, object);
}

// The layer probe View::setLayerDrawsNothing installed (empty when none is).
std::function<bool(const Layer&)>& layerDrawsNothing();
// How many views keep their drawing (a change of a view looks for kept drawings below it only when some do).
extern std::atomic<uint64_t> keepingViewCount;

}  // namespace appkit_detail

// A view's kept drawing: its subtree's pixels and what they were drawn for.
struct View::KeptDrawing {
    std::vector<uint32_t> pixels;
    int width = 0, height = 0;
    // The linear part of the transform to the target's pixels, the translation's part below a whole pixel, the
    // alpha drawn with, the target's pixels per unit and flip, and the window's redraw count.
    double a = 0, b = 0, c = 0, d = 0, fx = 0, fy = 0, alpha = 1, scale = 1;
    bool flipped = false;
    uint64_t epoch = 0;
    bool valid = false;
    // What changed since the pixels were drawn, in the view's coordinates: only it is drawn again.
    Rect changed;
    // The layers of the subtree at the last drawing, and whether one of them showed something (the subtree is then
    // drawn straight into the target until they all draw nothing).
    std::vector<std::weak_ptr<Layer>> layers;
    bool layersShow = false;
};

}  // namespace platform
