/*
 * Evaluates the filmic curve and applies it to linear planes, with one ratio per pixel so that the
 * channels keep their proportions until the clamp.
 */
#include "platform/videotoolbox/ToneMapCurve.h"

#include <algorithm>

namespace platform {

float hableCurve(float x) {
    const float a = 0.15f, b = 0.50f, c = 0.10f, d = 0.20f, e = 0.02f, f = 0.30f;
    return (x * (x * a + b * c) + d * e) / (x * (x * a + b) + d * f) - e / f;
}

void toneMapLinearRGB(float* red, float* green, float* blue, int width, int height, size_t rowFloats) {
    const float peak = 10.0f;
    // Brings a signal of 10 out as 1: the raw curve gives about 0.706 there, so the scale is about
    // 1.416.
    const float scale = 1.0f / hableCurve(peak);
    for (int y = 0; y < height; ++y) {
        float* r = red + size_t(y) * rowFloats;
        float* g = green + size_t(y) * rowFloats;
        float* b = blue + size_t(y) * rowFloats;
        for (int x = 0; x < width; ++x) {
            // The floor keeps the division defined for a black pixel.
            const float signal = std::max({r[x], g[x], b[x], 1e-6f});
            const float ratio = hableCurve(signal) * scale / signal;
            r[x] = std::clamp(r[x] * ratio, 0.0f, 1.0f);
            g[x] = std::clamp(g[x] * ratio, 0.0f, 1.0f);
            b[x] = std::clamp(b[x] * ratio, 0.0f, 1.0f);
        }
    }
}

}  // namespace platform
