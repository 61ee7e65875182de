#pragma once
// HDR light to SDR: the hable curve on each pixel's brightest channel, the colour kept in proportion and what falls
// outside the SDR range clipped. The pixels are linear RGB planes of 32-bit floats where 1.0 is SDR white
// (100 cd/m²); the brightest light kept apart from white is 1000 cd/m², ten times SDR white, the common mastering
// peak (the curve ffmpeg's zscale/tonemap chain applies, so every tone-map path of the player agrees with it).
#include <cstddef>

namespace platform {

// The hable filmic curve.
float hableCurve(float x);

// Maps three planes of width × height pixels in place; `rowFloats` is the distance between rows, in floats.
void toneMapLinearRGB(float* red, float* green, float* blue, int width, int height, size_t rowFloats);

}  // namespace platform
