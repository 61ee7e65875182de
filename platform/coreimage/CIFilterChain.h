#pragma once
// Runs a list of image filters over pixels in place: premultiplied 32-bit pixels (B, G, R, A in memory order), rows
// running down. The filters run in list order, each with the values it holds when the run starts; disabled filters
// and names this renderer does not know are skipped. Distances (radii, cell sizes) are in picture pixels and are
// multiplied by `scale` when the pixels are the picture drawn at another size; positions are in picture pixels, y
// up, from the picture's bottom-left corner.
//
// The cost is linear in the pixel count: blurs run as repeated box passes whatever their radius, and every radius
// is bounded by the picture's size.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/coreimage/CIFilter.h"

namespace platform {

class CIFilterChain {
public:
    // Whether one of the filters is enabled and known here (running the chain would change something).
    static bool hasEffect(const std::vector<std::shared_ptr<CIFilter>>& filters);
    // Filters `width` × `height` pixels at `pixels`; `scale` is device pixels per picture pixel.
    static void apply(const std::vector<std::shared_ptr<CIFilter>>& filters, uint8_t* pixels, int width, int height,
                      size_t stride, double scale = 1);
};

}  // namespace platform
