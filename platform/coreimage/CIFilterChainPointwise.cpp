// The pointwise filter chains straight over the pixels: per-channel tables, folded colour matrices, or float steps.
#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "platform/coreimage/CIFilterChainInternal.h"

namespace platform {

namespace filterchain_detail {

// Filters whose output pixel depends on the same input pixel only: a chain of them runs band by band.
bool chainIsPointwise(const std::string& name) {
    static const std::array<std::string_view, 8> pointwise = {"CIColorControls", "CIHueAdjust",   "CIGammaAdjust",
                                                              "CIExposureAdjust", "CIColorInvert", "CIColorPosterize",
                                                              "CISepiaTone",      "CIMaskToAlpha"};
    return std::find(pointwise.begin(), pointwise.end(), name) != pointwise.end();
}

// Reads the filter's parameters once, so the pixel loops work on plain floats with no lookup by
// key. A name without a branch keeps the starting kind, invert, which is how CIColorInvert gets
// its step; so pass only names that chainIsPointwise accepts, and give a name added there a branch
// here.
ChainPointStep chainPointStep(const CIFilter& f) {
    const std::string& n = f.name();
    ChainPointStep step{ChainPointStep::Kind::invert};
    using K = ChainPointStep::Kind;
    if (n == "CIColorControls") {
        step.kind = K::controls;
        step.a = float(chainValue(f, "inputSaturation", 1));
        step.b = float(chainValue(f, "inputBrightness", 0));
        step.c = float(chainValue(f, "inputContrast", 1));
    } else if (n == "CIHueAdjust") {
        step.kind = K::hue;
        const double angle = chainValue(f, "inputAngle", 0);
        const float cosA = float(std::cos(angle)), sinA = float(std::sin(angle));
        const float k = 1.0f / 3.0f, sq = std::sqrt(k);
        // Rotates the colour about the grey axis by an angle in radians. Each row sums to 1, so
        // greys stay as they are. An angle of 0 gives the identity; at 2π/3 the cosine is −0.5,
        // the diagonal becomes 0 and the matrix moves red to green, green to blue and blue to red.
        step.m = {cosA + (1 - cosA) * k,       k * (1 - cosA) - sq * sinA, k * (1 - cosA) + sq * sinA,
                  k * (1 - cosA) + sq * sinA, cosA + k * (1 - cosA),       k * (1 - cosA) - sq * sinA,
                  k * (1 - cosA) - sq * sinA, k * (1 - cosA) + sq * sinA, cosA + k * (1 - cosA)};
    } else if (n == "CIGammaAdjust") {
        step.kind = K::gamma;
        // A power of 0 would turn every value into 1 and a negative one would make black infinite,
        // so the exponent stays at 0.01 or more.
        step.a = float(std::max(0.01, chainValue(f, "inputPower", 0.75)));
    } else if (n == "CIExposureAdjust") {
        step.kind = K::exposure;
        step.a = float(std::exp2(std::clamp(chainValue(f, "inputEV", 0.5), -20.0, 20.0)));
    } else if (n == "CIColorPosterize") {
        step.kind = K::posterize;
        // At least two levels, because the step divides by levels − 1.
        step.a = float(std::clamp(chainValue(f, "inputLevels", 6), 2.0, 256.0));
    } else if (n == "CISepiaTone") {
        step.kind = K::sepia;
        step.a = float(std::clamp(chainValue(f, "inputIntensity", 1), 0.0, 1.0));
    } else if (n == "CIMaskToAlpha") {
        step.kind = K::maskToAlpha;
    }
    return step;
}

// Changes one unpremultiplied pixel in place; chainPointPixel and the byte table both go through
// it. Results may leave 0...1 between steps, which lets a later step bring them back: 0.8 doubled
// to 1.6 and then halved is 0.8 again. The callers clamp at the end.
void chainPointRun(const ChainPointStep& s, float& r, float& g, float& b, float& a) {
    using K = ChainPointStep::Kind;
    switch (s.kind) {
        case K::controls: {
            // The luma is taken before a channel changes, as the three lines below share it.
            // Saturation scales a channel's distance from it, brightness adds, contrast scales
            // about 0.5: at saturation 1, brightness 0.1 and contrast 2, 0.6 becomes (0.7 − 0.5) ·
            // 2 + 0.5 = 0.9.
            const float y = kChainLumaR * r + kChainLumaG * g + kChainLumaB * b;
            r = ((y + s.a * (r - y) + s.b) - 0.5f) * s.c + 0.5f;
            g = ((y + s.a * (g - y) + s.b) - 0.5f) * s.c + 0.5f;
            b = ((y + s.a * (b - y) + s.b) - 0.5f) * s.c + 0.5f;
            break;
        }
        case K::hue: {
            const float r0 = r, g0 = g, b0 = b;
            r = s.m[0] * r0 + s.m[1] * g0 + s.m[2] * b0;
            g = s.m[3] * r0 + s.m[4] * g0 + s.m[5] * b0;
            b = s.m[6] * r0 + s.m[7] * g0 + s.m[8] * b0;
            break;
        }
        case K::gamma:
            // An earlier controls or hue step can leave a channel below 0, where a fractional
            // power gives NaN, so it is raised to 0 first.
            r = std::pow(std::max(r, 0.0f), s.a), g = std::pow(std::max(g, 0.0f), s.a), b = std::pow(std::max(b, 0.0f), s.a);
            break;
        case K::exposure: r *= s.a, g *= s.a, b *= s.a; break;
        case K::invert: r = 1 - chainClamp01(r), g = 1 - chainClamp01(g), b = 1 - chainClamp01(b); break;
        case K::posterize: {
            // Rounds to the nearest of the evenly spaced levels. With 6 levels, 0.47 becomes
            // floor(2.35 + 0.5) / 5 = 0.4.
            auto q = [&](float v) { return std::floor(chainClamp01(v) * (s.a - 1) + 0.5f) / (s.a - 1); };
            r = q(r), g = q(g), b = q(b);
            break;
        }
        case K::sepia: {
            const float sr = 0.393f * r + 0.769f * g + 0.189f * b, sg = 0.349f * r + 0.686f * g + 0.168f * b,
                        sb = 0.272f * r + 0.534f * g + 0.131f * b;
            r += s.a * (sr - r), g += s.a * (sg - g), b += s.a * (sb - b);
            break;
        }
        case K::maskToAlpha: {
            const float y = kChainLumaR * r + kChainLumaG * g + kChainLumaB * b;
            a = chainClamp01(y) * a;
            r = g = b = 1;
            break;
        }
    }
}

// One pixel through the steps in floating point (premultiplied bytes in and out).
inline void chainPointPixel(const std::vector<ChainPointStep>& steps, uint8_t* px) {
    static const auto toFloat = [] {
        std::array<float, 256> t{};
        for (int i = 0; i < 256; ++i) t[size_t(i)] = float(i) / 255.0f;
        return t;
    }();
    float a = toFloat[px[3]];
    float r, g, b;
    if (px[3] == 255) {
        r = toFloat[px[2]], g = toFloat[px[1]], b = toFloat[px[0]];
    } else {
        // Alpha 0 gives the factor 0 rather than a division by zero, so the steps see black. The
        // min below holds back colour bytes larger than their alpha, which would unpremultiply to
        // more than 1.
        const float k = a > 0 ? 1.0f / a : 0.0f;
        r = std::min(1.0f, toFloat[px[2]] * k), g = std::min(1.0f, toFloat[px[1]] * k);
        b = std::min(1.0f, toFloat[px[0]] * k);
    }
    for (const auto& step : steps) chainPointRun(step, r, g, b, a);
    a = chainClamp01(a);
    // Colours are clamped to 1 and multiplied by the same m that is stored as alpha, so no colour
    // byte ends above the alpha byte. Alpha 128 and red 64 give r = 0.5; an exposure factor of 2
    // makes it 1, and red is written as 128.
    const float m = a * 255.0f;
    px[2] = uint8_t(chainClamp01(r) * m + 0.5f);
    px[1] = uint8_t(chainClamp01(g) * m + 0.5f);
    px[0] = uint8_t(chainClamp01(b) * m + 0.5f);
    px[3] = uint8_t(m + 0.5f);
}

// These kinds treat r, g and b alike and leave alpha alone, which is what lets one table of 256
// bytes stand for the whole chain.
bool chainStepIsPerChannel(const ChainPointStep& s) {
    using K = ChainPointStep::Kind;
    return s.kind == K::gamma || s.kind == K::exposure || s.kind == K::invert || s.kind == K::posterize;
}

// These kinds do not clamp, so a run of them folds into one matrix and offset. Exposure counts as
// per channel only, so a chain mixing it with hue runs in floating point.
bool chainStepIsAffine(const ChainPointStep& s) {
    using K = ChainPointStep::Kind;
    return s.kind == K::controls || s.kind == K::hue || s.kind == K::sepia;
}

// The step as out = M · in + o over (r, g, b).
void chainAffineOf(const ChainPointStep& s, std::array<double, 9>& m, std::array<double, 3>& o) {
    using K = ChainPointStep::Kind;
    o = {0, 0, 0};
    switch (s.kind) {
        case K::controls: {
            // ((y + sat·(c − y) + bright) − ½)·con + ½ with y the luma.
            const double luma[3] = {kChainLumaR, kChainLumaG, kChainLumaB};
            for (int row = 0; row < 3; ++row)
                for (int col = 0; col < 3; ++col)
                    m[size_t(row * 3 + col)] = s.c * ((1 - s.a) * luma[col] + (row == col ? s.a : 0.0));
            // The constant part of the formula: brightness 0.1 with contrast 2 gives (0.1 − 0.5) ·
            // 2 + 0.5 = −0.3. At saturation 1, 0.6 then maps to 1.2 − 0.3 = 0.9, as in
            // chainPointRun.
            for (auto& v : o) v = (double(s.b) - 0.5) * s.c + 0.5;
            break;
        }
        case K::hue:
            for (size_t i = 0; i < 9; ++i) m[i] = s.m[i];
            break;
        case K::sepia: {
            const double sepia[9] = {0.393, 0.769, 0.189, 0.349, 0.686, 0.168, 0.272, 0.534, 0.131};
            for (int row = 0; row < 3; ++row)
                for (int col = 0; col < 3; ++col)
                    m[size_t(row * 3 + col)] = s.a * sepia[row * 3 + col] + (row == col ? 1.0 - s.a : 0.0);
            break;
        }
        default: m = {1, 0, 0, 0, 1, 0, 0, 0, 1}; break;
    }
}

// Pointwise chains straight over the pixels: no planes, one pass, rows in parallel. Opaque pixels take a shortcut
// when every step maps each channel on its own (one table from byte to byte) or when every step is a linear colour
// map (the steps folded into one matrix, applied through per-channel tables); translucent pixels, and every other
// chain, run the steps in floating point.
void chainPointwise(const std::vector<ChainPointStep>& steps, uint8_t* pixels, int w, int h, size_t stride) {
    const bool perChannel = std::all_of(steps.begin(), steps.end(), chainStepIsPerChannel);
    const bool affine = !perChannel && std::all_of(steps.begin(), steps.end(), chainStepIsAffine);
    if (perChannel) {
        std::array<uint8_t, 256> table{};
        for (int v = 0; v < 256; ++v) {
            // The same value runs through the three channels and only r is read back. Values stay
            // float between the steps, so the chain is rounded to a byte once, at the end.
            float r = float(v) / 255.0f, g = r, b = r, a = 1;
            for (const auto& step : steps) chainPointRun(step, r, g, b, a);
            table[size_t(v)] = uint8_t(chainClamp01(r) * 255.0f + 0.5f);
        }
        chainParallel(h, 16, [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y) {
                uint8_t* px = pixels + size_t(y) * stride;
                for (int x = 0; x < w; ++x, px += 4) {
                    // The table expects unpremultiplied values, and only at alpha 255 are the
                    // stored bytes just that.
                    if (px[3] != 255) {
                        chainPointPixel(steps, px);
                        continue;
                    }
                    px[0] = table[px[0]], px[1] = table[px[1]], px[2] = table[px[2]];
                }
            }
        });
        return;
    }
    if (affine) {
        std::array<double, 9> m{1, 0, 0, 0, 1, 0, 0, 0, 1};
        std::array<double, 3> o{0, 0, 0};
        for (const auto& step : steps) {
            std::array<double, 9> sm;
            std::array<double, 3> so;
            chainAffineOf(step, sm, so);
            std::array<double, 9> nm{};
            std::array<double, 3> no{};
            // Applies the step after the ones already folded: new M = step M · M, new o = step M ·
            // o + step o. The order matters, as matrix products do not commute. The sums go to nm
            // and no because m and o are still being read.
            for (int row = 0; row < 3; ++row) {
                for (int col = 0; col < 3; ++col)
                    for (int k = 0; k < 3; ++k) nm[size_t(row * 3 + col)] += sm[size_t(row * 3 + k)] * m[size_t(k * 3 + col)];
                no[size_t(row)] = so[size_t(row)];
                for (int k = 0; k < 3; ++k) no[size_t(row)] += sm[size_t(row * 3 + k)] * o[size_t(k)];
            }
            m = nm, o = no;
        }
        // table[out][in][byte]: the byte's share of the output in output bytes, in fixed point with 14 fraction bits;
        // the offset and the rounding half ride on the red input.
        constexpr int fraction = 14;
        constexpr double one = 1 << fraction;
        std::vector<int32_t> table(3 * 3 * 256);
        auto at = [&](int out, int in, int v) -> int32_t& { return table[size_t((out * 3 + in) * 256 + v)]; };
        for (int out = 0; out < 3; ++out)
            for (int in = 0; in < 3; ++in)
                for (int v = 0; v < 256; ++v) {
                    // An output adds up just one entry from the red table, so the offset and the
                    // half count once. The identity turns red 200 into 200.5 · 16384 = 3284992,
                    // and the shift in toByte gives 200 back.
                    double value = m[size_t(out * 3 + in)] * v + (in == 0 ? o[size_t(out)] * 255.0 + 0.5 : 0.0);
                    // Far outside 0...255 the result clamps anyway: keep the sums clear of overflow.
                    value = std::clamp(value, -32768.0, 32768.0);
                    // After the clamp an entry is at most 32768 · 16384 = 536870912 in size, so a
                    // sum of three, at most 1610612736, fits in 32 bits.
                    at(out, in, v) = int32_t(std::floor(value * one));
                }
        const int32_t* tr[3] = {&at(0, 0, 0), &at(1, 0, 0), &at(2, 0, 0)};
        const int32_t* tg[3] = {&at(0, 1, 0), &at(1, 1, 0), &at(2, 1, 0)};
        const int32_t* tb[3] = {&at(0, 2, 0), &at(1, 2, 0), &at(2, 2, 0)};
        auto toByte = [](int32_t v) { return uint8_t(std::clamp(v >> fraction, 0, 255)); };
        chainParallel(h, 16, [&](int y0, int y1) {
            for (int y = y0; y < y1; ++y) {
                uint8_t* px = pixels + size_t(y) * stride;
                for (int x = 0; x < w; ++x, px += 4) {
                    if (px[3] != 255) {
                        chainPointPixel(steps, px);
                        continue;
                    }
                    const uint8_t r = px[2], g = px[1], b = px[0];
                    px[2] = toByte(tr[0][r] + tg[0][g] + tb[0][b]);
                    px[1] = toByte(tr[1][r] + tg[1][g] + tb[1][b]);
                    px[0] = toByte(tr[2][r] + tg[2][g] + tb[2][b]);
                }
            }
        });
        return;
    }
    // Chains that mix the two groups or contain maskToAlpha end up here; that kind changes alpha,
    // which the shortcuts leave unwritten.
    chainParallel(h, 16, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            uint8_t* px = pixels + size_t(y) * stride;
            for (int x = 0; x < w; ++x, px += 4) chainPointPixel(steps, px);
        }
    });
}

}  // namespace filterchain_detail

}  // namespace platform
