#pragma once
// Shared by CIFilterChain's source files: luma weights, the parallel loop, and the two paths that need no planes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/coreimage/CIFilter.h"

namespace platform::filterchain_detail {

constexpr float kChainLumaR = 0.2125f, kChainLumaG = 0.7154f, kChainLumaB = 0.0721f;

inline float chainClamp01(float v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }

// Runs body over [0, count) in chunks on the global queue's workers and the calling thread (CIFilterChain.cpp).
void chainParallel(int count, int grain, const std::function<void(int begin, int end)>& body);
double chainValue(const CIFilter& f, std::string_view key, double fallback);

// The blurs of opaque pictures straight on the pixels (CIFilterChainOpaqueBlur.cpp).
struct OpaqueBlurStep {
    int r = 0;       // box radius in pixels
    int passes = 0;  // box passes each way
};

bool opaqueBlurPicture(const uint8_t* pixels, int w, int h, size_t stride);
void opaqueBlur(uint8_t* pixels, int w, int h, size_t stride, std::vector<OpaqueBlurStep> steps);

// The pointwise chains straight over the pixels (CIFilterChainPointwise.cpp).
bool chainIsPointwise(const std::string& name);

// One pointwise step with its values read once per run.
struct ChainPointStep {
    enum class Kind { controls, hue, gamma, exposure, invert, posterize, sepia, maskToAlpha } kind;
    float a = 0, b = 0, c = 0;
    std::array<float, 9> m{};
};

ChainPointStep chainPointStep(const CIFilter& f);
void chainPointwise(const std::vector<ChainPointStep>& steps, uint8_t* pixels, int w, int h, size_t stride);

}  // namespace platform::filterchain_detail

namespace platform {
using namespace filterchain_detail;
}  // namespace platform
