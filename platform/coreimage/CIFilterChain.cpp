// The filter chain on the CPU: the picture as float planes, the filters that run over them, and the choice of path.
#include "platform/coreimage/CIFilterChain.h"

#include <sched.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <numbers>
#include <string_view>
#include <thread>

#include "platform/dispatch/Dispatch.h"
#include "platform/coreimage/CIFilterChainInternal.h"

namespace platform {

namespace filterchain_detail {

// The picture as four unpremultiplied planes of 0...1 values.
struct FilterChainPlanes {
    // Both stay 0 for an empty picture; otherwise each plane holds w × h values.
    int w = 0, h = 0;
    // Row by row from the top without gaps, so pixel (x, y) sits at y·w + x in all four planes.
    std::array<std::vector<float>, 4> c;  // r, g, b, a
    // Every alpha is 1 (blurring the alpha plane would change nothing).
    bool opaque = false;
    // Each side is widened before multiplying, so a large picture's pixel count does not overflow
    // int.
    size_t size() const { return size_t(w) * size_t(h); }
};


// The processors this process may run on.
int chainProcessorCount() {
    // Worked out once, on the first call; a later change of the process's affinity is not noticed.
    static const int count = [] {
        cpu_set_t set;
        CPU_ZERO(&set);
        // The affinity mask counts only the processors granted to this process, which can be fewer
        // than the machine has. The fallback may report 0 when the number is unknown, hence the
        // lower bound of 1 in both returns.
        if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
        return std::max(1, int(std::thread::hardware_concurrency()));
    }();
    return count;
}

// Runs body over [0, count) in chunks on the global queue's workers and the calling thread. The caller takes chunks
// too, so the work finishes even when no worker is free; the call returns once every chunk has run. Work smaller
// than `grain` items per processor stays on the caller.
void chainParallel(int count, int grain, const std::function<void(int begin, int end)>& body) {
    if (count <= 0) return;
    // With 8 processors, 100 rows at a grain of 16 give 100 / 16 = 6 tasks; 31 rows give 1 and
    // stay on the caller.
    const int tasks = std::min(chainProcessorCount(), count / std::max(1, grain));
    if (tasks <= 1) {
        body(0, count);
        return;
    }
    // Four chunks per task let a thread that finishes early take more work instead of waiting for
    // a slow one.
    const int chunks = std::min(count, tasks * 4);
    // Rounded up so the chunks cover everything. For 100 items and 6 tasks there are 24 chunks of
    // (100 + 23) / 24 = 5 items; chunks 20 to 23 then begin at 100 or later, which the begin < end
    // test skips.
    const int size = (count + chunks - 1) / chunks;
    // The counter only hands out chunk numbers. An atomic increment gives each number to one
    // thread, and no other data is ordered by it, so relaxed order is enough.
    std::atomic<int> next{0};
    auto run = [&] {
        for (int c; (c = next.fetch_add(1, std::memory_order_relaxed)) < chunks;) {
            const int begin = c * size, end = std::min(count, begin + size);
            if (begin < end) body(begin, end);
        }
    };
    DispatchGroup group;
    auto queue = DispatchQueue::global(QoS::userInitiated);
    // Starts at 1 because the calling thread is one of the tasks.
    for (int t = 1; t < tasks; ++t) queue->async(group, run);
    run();
    // The workers use `next` and `body` by reference from this call's frame, so returning before
    // they finish would leave them with dangling references.
    group.wait();
}

// Byte → 0...1, and the factor that takes a premultiplied byte to its unpremultiplied 0...1 value, by alpha byte.
const std::array<float, 256> chainByteScale = [] {
    std::array<float, 256> t{};
    for (int i = 0; i < 256; ++i) t[size_t(i)] = float(i) / 255.0f;
    return t;
}();
const std::array<float, 256> chainUnpremultiply = [] {
    std::array<float, 256> t{};
    // Entry 0 stays 0, so a fully transparent pixel loads as black instead of dividing by zero.
    // For alpha 128 the factor is 1/128, which takes a premultiplied 64 to 0.5.
    for (int i = 1; i < 256; ++i) t[size_t(i)] = 1.0f / (255.0f * (float(i) / 255.0f));
    return t;
}();

// Splits B, G, R, A bytes into planes and divides the alpha out of the colours. The chunks cover
// separate rows and write separate parts of the planes, so only the translucency flag is shared
// between threads.
FilterChainPlanes loadChainPlanes(const uint8_t* pixels, int w, int h, size_t stride) {
    FilterChainPlanes p;
    p.w = w;
    p.h = h;
    for (auto& plane : p.c) plane.resize(p.size());
    std::atomic<bool> translucent{false};
    chainParallel(h, 16, [&](int y0, int y1) {
        // Gathered locally, so a chunk touches the shared flag at most once rather than at each
        // pixel.
        bool seen = false;
        for (int y = y0; y < y1; ++y) {
            const uint8_t* row = pixels + size_t(y) * stride;
            for (int x = 0; x < w; ++x) {
                const size_t i = size_t(y) * size_t(w) + size_t(x);
                const uint8_t* px = row + size_t(x) * 4;
                const float a = chainByteScale[px[3]];
                const float k = chainUnpremultiply[px[3]];
                seen |= px[3] != 255;
                // A colour byte above its alpha byte would give more than 1: 200 with alpha 100
                // comes to 2.0 and is held at 1. Red is at byte 2 and blue at byte 0.
                p.c[0][i] = std::min(1.0f, px[2] * k);
                p.c[1][i] = std::min(1.0f, px[1] * k);
                p.c[2][i] = std::min(1.0f, px[0] * k);
                p.c[3][i] = a;
            }
        }
        if (seen) translucent.store(true, std::memory_order_relaxed);
    });
    // Read after chainParallel has returned, when each row has been looked at.
    p.opaque = !translucent.load();
    return p;
}

// The reverse of loadChainPlanes: clamps, multiplies the alpha back in and writes bytes. Filters
// may leave values outside 0...1, and this is where the plane path finally limits them.
void storeChainPlanes(const FilterChainPlanes& p, uint8_t* pixels, size_t stride) {
    chainParallel(p.h, 16, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
        uint8_t* row = pixels + size_t(y) * stride;
        for (int x = 0; x < p.w; ++x) {
            const size_t i = size_t(y) * size_t(p.w) + size_t(x);
            const float a = chainClamp01(p.c[3][i]);
            uint8_t* px = row + size_t(x) * 4;
            // Values are in 0...255 here: adding a half and truncating rounds them.
            const float m = a * 255.0f;
            // Clamping the colour to 1 before multiplying by m keeps each colour byte at or below
            // the alpha byte, as premultiplied pixels need. Colour 0.5 with alpha 128 gives 64.5,
            // stored as 64.
            px[2] = uint8_t(chainClamp01(p.c[0][i]) * m + 0.5f);
            px[1] = uint8_t(chainClamp01(p.c[1][i]) * m + 0.5f);
            px[0] = uint8_t(chainClamp01(p.c[2][i]) * m + 0.5f);
            px[3] = uint8_t(m + 0.5f);
        }
    }
    });
}

// Box passes of radius r along S interleaved lanes of n values each (lane k of position i at a[(i + r)·S + k]),
// edges clamped. `a` and `b` hold n + 2r + 1 positions; the r positions on each side are padding, copies of the end
// values, so the sliding sums need no clamping. The S lanes are independent sums side by side, which the compiler
// turns into vector arithmetic. The result is left in `a`.
template <int S>
void chainBoxLanes(std::vector<float>& a, std::vector<float>& b, int n, int r, int passes) {
    // Fills r positions before the values and r + 1 after them. The extra one is needed because
    // the last slide step reads position n + 2r, although the sum it produces is never used.
    auto pad = [n, r](std::vector<float>& buffer) {
        const float* first = buffer.data() + size_t(r) * S;
        const float* last = buffer.data() + size_t(r + n - 1) * S;
        for (int i = 0; i < r; ++i) std::copy(first, first + S, buffer.data() + size_t(i) * S);
        for (int i = r + n; i < n + 2 * r + 1; ++i) std::copy(last, last + S, buffer.data() + size_t(i) * S);
    };
    // Four lanes to a vector register (the compiler's vector extension: SSE on x86-64, NEON on ARM).
    typedef float ChainLaneVector __attribute__((vector_size(16)));
    // Vectors per position: 2 for the 8 row lanes, 8 for the 32 column lanes.
    constexpr int V = S / 4;
    static_assert(S % 4 == 0);
    auto load = [](const float* p) {
        ChainLaneVector v;
        // Copying through memcpy works at any address; a vector's float storage need not have the
        // alignment a direct vector load would want.
        std::memcpy(&v, p, sizeof v);
        return v;
    };
    const float normValue = 1.0f / float(2 * r + 1);
    const ChainLaneVector norm = {normValue, normValue, normValue, normValue};
    // Callers fill only the n middle positions, so the first pass needs its padding made here;
    // later passes get theirs from pad(b).
    pad(a);
    for (int pass = 0; pass < passes; ++pass) {
        ChainLaneVector sum[V] = {};
        const float* in = a.data();
        float* out = b.data() + size_t(r) * S;
        // The first window covers positions 0 to 2r, centred on value 0. With r = 1 and the values
        // 3, 6, 9, the padded lane is 3, 3, 6, 9, 9, 9 and the sum starts at 12.
        for (int i = 0; i <= 2 * r; ++i)
            for (int k = 0; k < V; ++k) sum[k] += load(in + size_t(i) * S + size_t(k) * 4);
        for (int i = 0; i < n; ++i) {
            const float* add = in + size_t(i + 2 * r + 1) * S;
            const float* drop = in + size_t(i) * S;
            float* o = out + size_t(i) * S;
            for (int k = 0; k < V; ++k) {
                // The mean is written before the window moves. Continuing the example, the sums
                // 12, 18, 24 give 4, 6, 8: each step adds the value entering on the right and
                // drops the one leaving on the left.
                const ChainLaneVector value = sum[k] * norm;
                std::memcpy(o + k * 4, &value, sizeof value);
                sum[k] += load(add + k * 4) - load(drop + k * 4);
            }
        }
        // Has to come before the swap: the next pass reads this buffer with its padding.
        pad(b);
        // Makes the fresh result the next pass's input, and after the last pass leaves it in `a`,
        // where the caller looks for it.
        std::swap(a, b);
    }
}

// `passes` box passes of radius r along the rows, then as many along the columns (the two directions commute).
// Rows go eight at a time and columns in stripes of 32, each group interleaved into lanes; groups run in parallel.
void chainBoxBlur(std::vector<float>& plane, int w, int h, int r, int passes) {
    // Radius 0 or no passes leaves the plane as it is, and an empty plane has no last row or
    // column to repeat.
    if (r <= 0 || passes <= 0 || w <= 0 || h <= 0) return;
    constexpr int rowLanes = 8, columnLanes = 32;
    const size_t stride = size_t(w);
    chainParallel((h + rowLanes - 1) / rowLanes, 2, [&](int g0, int g1) {
        // One pair of buffers per chunk, reused for its groups. Threads share nothing but the
        // plane, where each group has its own rows.
        std::vector<float> a(size_t(w + 2 * r + 1) * rowLanes), b(a.size());
        for (int g = g0; g < g1; ++g) {
            const int y0 = g * rowLanes, count = std::min(rowLanes, h - y0);
            // A short last group repeats its last row in the unused lanes.
            for (int k = 0; k < rowLanes; ++k) {
                // With h = 10 the second group starts at row 8 with count 2, so lanes 2 to 7 all
                // read row 9. They are blurred along with the rest but not written back.
                const float* row = plane.data() + size_t(y0 + std::min(k, count - 1)) * stride;
                for (int x = 0; x < w; ++x) a[size_t(x + r) * rowLanes + size_t(k)] = row[x];
            }
            chainBoxLanes<rowLanes>(a, b, w, r, passes);
            for (int k = 0; k < count; ++k) {
                float* row = plane.data() + size_t(y0 + k) * stride;
                for (int x = 0; x < w; ++x) row[x] = a[size_t(x + r) * rowLanes + size_t(k)];
            }
        }
    });
    // Starts only when the row passes are complete, since chainParallel waits for its chunks; a
    // stripe reads values from all the rows.
    chainParallel((w + columnLanes - 1) / columnLanes, 2, [&](int g0, int g1) {
        std::vector<float> a(size_t(h + 2 * r + 1) * columnLanes), b(a.size());
        for (int g = g0; g < g1; ++g) {
            // With w = 70 the third stripe starts at column 64 and has 6 real columns; the other
            // 26 lanes are filler.
            const int x0 = g * columnLanes, count = std::min(columnLanes, w - x0);
            for (int y = 0; y < h; ++y) {
                const float* row = plane.data() + size_t(y) * stride + size_t(x0);
                // Neighbouring columns already lie side by side in a row, so a stripe's row can be
                // copied as one lane position without interleaving value by value.
                float* lane = a.data() + size_t(y + r) * columnLanes;
                std::copy(row, row + count, lane);
                std::fill(lane + count, lane + columnLanes, row[count - 1]);
            }
            chainBoxLanes<columnLanes>(a, b, h, r, passes);
            for (int y = 0; y < h; ++y) {
                const float* lane = a.data() + size_t(y + r) * columnLanes;
                std::copy(lane, lane + count, plane.data() + size_t(y) * stride + size_t(x0));
            }
        }
    });
}

// A radius in device pixels, bounded by the picture.
int chainRadius(double radius, double scale, int w, int h) {
    const double r = radius * scale;
    // Written as a negation so that NaN also ends up as 0.
    if (!(r > 0)) return 0;
    // A radius of 10 at scale 2 is 20, but in a 15 × 12 picture it is cut to 15. This bounds the
    // padding the box passes allocate. Anything below 0.5 rounds to 0, no blur.
    return int(std::min<double>(std::lround(r), std::max(w, h)));
}

// Three box passes of this radius approximate a Gaussian of standard deviation sigma (0: no blur).
int chainGaussianBoxRadius(double sigma, int w, int h) {
    // Also turns NaN into no blur.
    if (!(sigma > 0.3)) return 0;
    // Three boxes of width d have a combined variance of 3(d² − 1)/12, so d = √(12σ²/3 + 1). For
    // sigma 10 that is √401, about 20.02. The cap on sigma keeps the later rounding within range.
    const double ideal = std::sqrt(12.0 * std::min(sigma, 1e7) * std::min(sigma, 1e7) / 3.0 + 1.0);
    // A width d means a radius of (d − 1)/2: about 9.51 for sigma 10, rounded to 10. The lower
    // bound of 1 matters for small sigmas: 0.5 gives about 0.2, which would round to no blur.
    const int r = std::max(1, int(std::min<double>(std::lround((ideal - 1) / 2), std::max(w, h))));
    return std::min(r, std::max(w, h));
}

// Blurs in place, so callers that still need the sharp values must copy them first.
void chainGaussian(std::vector<float>& plane, int w, int h, double sigma) {
    const int r = chainGaussianBoxRadius(sigma, w, h);
    if (r > 0) chainBoxBlur(plane, w, h, r, 3);
}


// Leaves the source alone, for filters that compare or mix the sharp and the blurred picture. The
// alpha plane is copied unblurred unless asked for.
FilterChainPlanes chainBlurred(const FilterChainPlanes& p, double sigma, bool withAlpha = false) {
    FilterChainPlanes b = p;
    for (int k = 0; k < (withAlpha ? 4 : 3); ++k) chainGaussian(b.c[size_t(k)], p.w, p.h, sigma);
    return b;
}

// The filter's number for the key, or `fallback` when it holds none; the defaults therefore live
// at the call sites.
double chainValue(const CIFilter& f, std::string_view key, double fallback) { return f.numberValue(key).value_or(fallback); }

// Saturation comes first, then brightness, then contrast; the order changes the result. Nothing is
// clamped, so the next filter can receive values outside 0...1.
void chainColorControls(FilterChainPlanes& p, const CIFilter& f) {
    const float s = float(chainValue(f, "inputSaturation", 1)), b = float(chainValue(f, "inputBrightness", 0));
    const float c = float(chainValue(f, "inputContrast", 1));
    for (size_t i = 0; i < p.size(); ++i) {
        float r = p.c[0][i], g = p.c[1][i], bl = p.c[2][i];
        const float y = kChainLumaR * r + kChainLumaG * g + kChainLumaB * bl;
        // y is fixed before any channel changes, so all three move towards or away from the same
        // grey: s = 0 leaves y in each, s = 1 changes nothing.
        r = y + s * (r - y), g = y + s * (g - y), bl = y + s * (bl - y);
        r += b, g += b, bl += b;
        // Contrast pivots on 0.5: with c = 2, 0.75 becomes 1.0 and 0.5 stays.
        p.c[0][i] = (r - 0.5f) * c + 0.5f;
        p.c[1][i] = (g - 0.5f) * c + 0.5f;
        p.c[2][i] = (bl - 0.5f) * c + 0.5f;
    }
}

void chainHueAdjust(FilterChainPlanes& p, const CIFilter& f) {
    const double angle = chainValue(f, "inputAngle", 0);
    // A rotation about the grey axis.
    const float cosA = float(std::cos(angle)), sinA = float(std::sin(angle));
    const float k = 1.0f / 3.0f, sq = std::sqrt(k);
    // Each row of the matrix adds up to 1, so greys keep their value. At 120 degrees the rows
    // become (0, 0, 1), (1, 0, 0) and (0, 1, 0), which turns pure red into pure green.
    const float m00 = cosA + (1 - cosA) * k, m01 = k * (1 - cosA) - sq * sinA, m02 = k * (1 - cosA) + sq * sinA;
    const float m10 = k * (1 - cosA) + sq * sinA, m11 = cosA + k * (1 - cosA), m12 = k * (1 - cosA) - sq * sinA;
    const float m20 = k * (1 - cosA) - sq * sinA, m21 = k * (1 - cosA) + sq * sinA, m22 = cosA + k * (1 - cosA);
    for (size_t i = 0; i < p.size(); ++i) {
        // All three are read before any is written, because each output depends on all the inputs.
        const float r = p.c[0][i], g = p.c[1][i], b = p.c[2][i];
        p.c[0][i] = m00 * r + m01 * g + m02 * b;
        p.c[1][i] = m10 * r + m11 * g + m12 * b;
        p.c[2][i] = m20 * r + m21 * g + m22 * b;
    }
}

// Applies fn to the colour planes only, leaving alpha alone. fn gets whatever the previous filter
// left, so it must cope with values outside 0...1 itself.
template <typename Fn>
void chainPerChannel(FilterChainPlanes& p, Fn fn) {
    for (int k = 0; k < 3; ++k)
        for (auto& v : p.c[size_t(k)]) v = fn(v);
}

// Adds `amount` times the difference between the picture and its blur. With luminanceOnly, one
// brightness difference goes to all three channels, so the differences between the channels stay
// as they were.
void chainSharpen(FilterChainPlanes& p, double sigma, float amount, bool luminanceOnly) {
    // A sigma of 0.3 or less passes this test, but chainGaussian then blurs nothing, the
    // differences are 0 and the picture stays the same.
    if (!(amount != 0) || !(sigma > 0)) return;
    if (luminanceOnly) {
        std::vector<float> y(p.size());
        for (size_t i = 0; i < p.size(); ++i)
            y[i] = kChainLumaR * p.c[0][i] + kChainLumaG * p.c[1][i] + kChainLumaB * p.c[2][i];
        std::vector<float> blurred = y;
        chainGaussian(blurred, p.w, p.h, sigma);
        for (size_t i = 0; i < p.size(); ++i) {
            // Luma 0.6 over a blurred 0.5 at amount 0.4 adds 0.04 to each channel.
            const float d = amount * (y[i] - blurred[i]);
            for (int k = 0; k < 3; ++k) p.c[size_t(k)][i] += d;
        }
        return;
    }
    const FilterChainPlanes b = chainBlurred(p, sigma);
    for (int k = 0; k < 3; ++k)
        for (size_t i = 0; i < p.size(); ++i) p.c[size_t(k)][i] += amount * (p.c[size_t(k)][i] - b.c[size_t(k)][i]);
}

void chainMedian(FilterChainPlanes& p) {
    for (int k = 0; k < 3; ++k) {
        // A copy, because the loop overwrites pixels that later windows still read.
        const std::vector<float> src = p.c[size_t(k)];
        auto& dst = p.c[size_t(k)];
        for (int y = 0; y < p.h; ++y)
            for (int x = 0; x < p.w; ++x) {
                std::array<float, 9> v;
                int n = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        // Outside positions repeat the edge, so there are always nine values; the
                        // pixel in a corner is counted four times.
                        const int xx = std::clamp(x + dx, 0, p.w - 1), yy = std::clamp(y + dy, 0, p.h - 1);
                        v[size_t(n++)] = src[size_t(yy) * size_t(p.w) + size_t(xx)];
                    }
                // Only the fifth smallest of the nine is needed, so a full sort is avoided.
                std::nth_element(v.begin(), v.begin() + 4, v.end());
                dst[size_t(y) * size_t(p.w) + size_t(x)] = v[4];
            }
    }
}

// The gradient's size per channel (Sobel), in 0...about 4.
std::vector<float> chainSobel(const std::vector<float>& src, int w, int h) {
    std::vector<float> out(src.size());
    auto at = [&](int x, int y) { return src[size_t(std::clamp(y, 0, h - 1)) * size_t(w) + size_t(std::clamp(x, 0, w - 1))]; };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Right column minus left column with weights 1, 2, 1. A flat area gives 0, and an
            // upright step from 0 to 1 gives 4.
            const float gx = at(x + 1, y - 1) + 2 * at(x + 1, y) + at(x + 1, y + 1) - at(x - 1, y - 1) -
                             2 * at(x - 1, y) - at(x - 1, y + 1);
            const float gy = at(x - 1, y + 1) + 2 * at(x, y + 1) + at(x + 1, y + 1) - at(x - 1, y - 1) -
                             2 * at(x, y - 1) - at(x + 1, y - 1);
            out[size_t(y) * size_t(w) + size_t(x)] = std::sqrt(gx * gx + gy * gy);
        }
    return out;
}

// Brightness from the unpremultiplied colours: alpha plays no part, and values outside 0...1 are
// kept.
std::vector<float> chainLuma(const FilterChainPlanes& p) {
    std::vector<float> y(p.size());
    for (size_t i = 0; i < p.size(); ++i)
        y[i] = kChainLumaR * p.c[0][i] + kChainLumaG * p.c[1][i] + kChainLumaB * p.c[2][i];
    return y;
}

void chainMotionBlur(FilterChainPlanes& p, int r, double angle) {
    if (r <= 0) return;
    // At most 33 samples along the line, whatever its length.
    const int samples = std::min(2 * r + 1, 33);
    const double dx = std::cos(angle), dy = -std::sin(angle);  // y runs down in the planes
    // The offsets are the same for each pixel, so the trigonometry and rounding are done once.
    std::vector<std::pair<int, int>> offsets;
    for (int s = 0; s < samples; ++s) {
        // Spreads the samples evenly from −r to r. With r = 3 the 7 samples are 1 pixel apart;
        // with r = 20 the 41 positions are cut to 33, which are 40 / 32 = 1.25 apart.
        const double t = samples == 1 ? 0 : -r + 2.0 * r * s / (samples - 1);
        offsets.emplace_back(int(std::lround(t * dx)), int(std::lround(t * dy)));
    }
    // Rounding can put two samples on the same pixel. Both are added and both are counted here, so
    // the weights still sum to 1.
    const float norm = 1.0f / float(samples);
    for (int k = 0; k < 3; ++k) {
        const std::vector<float> src = p.c[size_t(k)];
        for (int y = 0; y < p.h; ++y)
            for (int x = 0; x < p.w; ++x) {
                float sum = 0;
                for (auto [ox, oy] : offsets)
                    sum += src[size_t(std::clamp(y + oy, 0, p.h - 1)) * size_t(p.w) + size_t(std::clamp(x + ox, 0, p.w - 1))];
                p.c[size_t(k)][size_t(y) * size_t(p.w) + size_t(x)] = sum * norm;
            }
    }
}

// Cells of `size` device pixels, one aligned to the centre (given in device pixels, y down).
void chainPixellate(FilterChainPlanes& p, int size, double cx, double cy) {
    if (size <= 1) return;
    // With size 8 and centre 50 the wanted cell begins at 46, and 46 % 8 = 6, so cell edges fall
    // at 6, 14, ... 46, 54.
    const int ox = int(std::lround(cx - size / 2.0)) % size, oy = int(std::lround(cy - size / 2.0)) % size;
    // Moves a positive remainder one cell back, here from 6 to −2, so the first cell covers column
    // 0. A negative centre can give a negative remainder, which already does.
    const int startX = ox > 0 ? ox - size : ox, startY = oy > 0 ? oy - size : oy;
    for (int y0 = startY; y0 < p.h; y0 += size)
        for (int x0 = startX; x0 < p.w; x0 += size) {
            // Cells over the edge are cut to the picture, and the mean below divides by the pixels
            // that remain.
            const int xa = std::max(0, x0), ya = std::max(0, y0);
            const int xb = std::min(p.w, x0 + size), yb = std::min(p.h, y0 + size);
            if (xa >= xb || ya >= yb) continue;
            for (int k = 0; k < 4; ++k) {
                // Summed in double because a cell can cover a very large number of pixels, where a
                // float sum would lose the small additions.
                double sum = 0;
                for (int y = ya; y < yb; ++y)
                    for (int x = xa; x < xb; ++x) sum += p.c[size_t(k)][size_t(y) * size_t(p.w) + size_t(x)];
                const float mean = float(sum / double((xb - xa) * (yb - ya)));
                for (int y = ya; y < yb; ++y)
                    for (int x = xa; x < xb; ++x) p.c[size_t(k)][size_t(y) * size_t(p.w) + size_t(x)] = mean;
            }
        }
}

// Voronoi cells around one jittered seed per grid cell; each pixel takes its nearest seed's colour. Pointillize draws
// round dots of that colour on white.
void chainCells(FilterChainPlanes& p, int size, bool dots) {
    // Also keeps the divisions by `size` below away from 0.
    if (size <= 1) return;
    // Seeds may lie on pixels the loop has already recoloured, so colours are read from this copy.
    const FilterChainPlanes src = p;
    // A hash rather than a random generator: each pixel that asks about a grid cell must get the
    // same seed position, or the cells would fall apart. The unsigned casts give cells at −1 a
    // defined result. The salt separates the x offset from the y offset.
    auto jitter = [](int gx, int gy, int salt) {
        uint32_t v = uint32_t(gx) * 73856093u ^ uint32_t(gy) * 19349663u ^ uint32_t(salt) * 83492791u;
        v ^= v >> 13;
        v *= 0x5bd1e995u;
        v ^= v >> 15;
        // From 0 to 0.999 of a cell, so a seed stays within its own grid cell.
        return double(v % 1000) / 1000.0;
    };
    for (int y = 0; y < p.h; ++y)
        for (int x = 0; x < p.w; ++x) {
            const int gx = x / size, gy = y / size;
            double best = 1e30;
            int sx = x, sy = y;
            // Looks at the pixel's grid cell and its eight neighbours, which keeps the work per
            // pixel constant whatever the size.
            for (int j = -1; j <= 1; ++j)
                for (int i = -1; i <= 1; ++i) {
                    const int cx = gx + i, cy = gy + j;
                    const double px = (cx + jitter(cx, cy, 1)) * size, py = (cy + jitter(cx, cy, 2)) * size;
                    const double d = (px - x) * (px - x) + (py - y) * (py - y);
                    if (d < best) best = d, sx = int(px), sy = int(py);
                }
            // Seeds of the outer grid cells can fall outside the picture; they take the colour of
            // the closest edge pixel.
            const size_t from = size_t(std::clamp(sy, 0, p.h - 1)) * size_t(p.w) + size_t(std::clamp(sx, 0, p.w - 1));
            const size_t to = size_t(y) * size_t(p.w) + size_t(x);
            // `best` is a squared distance, so the dot's radius is √0.45, about 0.67 of the cell
            // size: 13.4 pixels for size 20.
            const bool inside = !dots || best <= 0.45 * size * size;
            for (int k = 0; k < 3; ++k) p.c[size_t(k)][to] = inside ? src.c[size_t(k)][from] : 1.0f;
        }
}

// Runs one filter in place, chosen by name. A name without a branch changes nothing. A new filter
// needs a branch here and an entry in chainKnows, because apply drops names missing there before
// they arrive.
void chainRun(FilterChainPlanes& p, const CIFilter& f, double scale) {
    const std::string& n = f.name();
    const int w = p.w, h = p.h;
    if (n == "CIColorControls") return chainColorControls(p, f);
    if (n == "CIHueAdjust") return chainHueAdjust(p, f);
    if (n == "CIGammaAdjust") {
        // Keeping the power above 0 makes black stay black.
        const float power = float(std::max(0.01, chainValue(f, "inputPower", 0.75)));
        // A negative base with a fractional power would give NaN, and earlier filters can leave
        // negative values.
        return chainPerChannel(p, [power](float v) { return std::pow(std::max(v, 0.0f), power); });
    }
    if (n == "CIExposureAdjust") {
        // Each unit doubles or halves the light: EV 1 is a gain of 2. The clamp keeps the gain
        // finite.
        const float gain = float(std::exp2(std::clamp(chainValue(f, "inputEV", 0.5), -20.0, 20.0)));
        return chainPerChannel(p, [gain](float v) { return v * gain; });
    }
    if (n == "CIColorInvert") return chainPerChannel(p, [](float v) { return 1.0f - chainClamp01(v); });
    if (n == "CIColorPosterize") {
        // At least 2 levels, since the step below divides by levels − 1.
        const float levels = float(std::clamp(chainValue(f, "inputLevels", 6), 2.0, 256.0));
        return chainPerChannel(p, [levels](float v) {
            // With 6 levels, 0.45 becomes 2.25, rounds to 2 and comes out as 0.4.
            return std::floor(chainClamp01(v) * (levels - 1) + 0.5f) / (levels - 1);
        });
    }
    if (n == "CISepiaTone") {
        const float t = float(std::clamp(chainValue(f, "inputIntensity", 1), 0.0, 1.0));
        for (size_t i = 0; i < p.size(); ++i) {
            const float r = p.c[0][i], g = p.c[1][i], b = p.c[2][i];
            const float sr = 0.393f * r + 0.769f * g + 0.189f * b, sg = 0.349f * r + 0.686f * g + 0.168f * b,
                        sb = 0.272f * r + 0.534f * g + 0.131f * b;
            // t blends from the original (0) to full sepia (1). White at full strength reaches
            // 1.351 in red, which is left for a later clamp.
            p.c[0][i] = r + t * (sr - r), p.c[1][i] = g + t * (sg - g), p.c[2][i] = b + t * (sb - b);
        }
        return;
    }
    if (n == "CIMaskToAlpha") {
        // Taken before the loop overwrites the colours with white.
        const auto y = chainLuma(p);
        for (size_t i = 0; i < p.size(); ++i) p.c[0][i] = p.c[1][i] = p.c[2][i] = 1, p.c[3][i] = chainClamp01(y[i]) * p.c[3][i];
        // The alpha now varies, and a later blur in the chain would skip the alpha plane if this
        // still said opaque.
        p.opaque = false;
        return;
    }
    // This radius is used directly as a sigma, scaled but not rounded to whole pixels as
    // chainRadius would do.
    if (n == "CISharpenLuminance")
        return chainSharpen(p, chainValue(f, "inputRadius", 1.69) * scale, float(chainValue(f, "inputSharpness", 0.4)), true);
    if (n == "CIUnsharpMask")
        return chainSharpen(p, chainValue(f, "inputRadius", 2.5) * scale, float(chainValue(f, "inputIntensity", 0.5)), false);
    if (n == "CIMedianFilter") return chainMedian(p);
    if (n == "CINoiseReduction") {
        const float level = float(std::clamp(chainValue(f, "inputNoiseLevel", 0.02), 0.0, 1.0));
        const FilterChainPlanes b = chainBlurred(p, std::max(1.0, scale));
        // Only small differences from the blur are smoothed away. At the default level of 0.02 the
        // limit is 0.08, so stronger edges keep their values.
        for (int k = 0; k < 3; ++k)
            for (size_t i = 0; i < p.size(); ++i)
                if (std::abs(p.c[size_t(k)][i] - b.c[size_t(k)][i]) < level * 4) p.c[size_t(k)][i] = b.c[size_t(k)][i];
        return chainSharpen(p, std::max(1.0, scale), float(chainValue(f, "inputSharpness", 0.4)), true);
    }
    if (n == "CIGaussianBlur") {
        const int r = chainRadius(chainValue(f, "inputRadius", 10), scale, w, h);
        // The rounded radius serves as the sigma. An opaque picture's alpha plane is skipped,
        // which saves a quarter of the work.
        for (int k = 0; k < (p.opaque ? 3 : 4); ++k) chainGaussian(p.c[size_t(k)], w, h, r);
        return;
    }
    if (n == "CIDiscBlur" || n == "CIBoxBlur") {
        const double def = n == "CIDiscBlur" ? 8 : 10;
        int r = chainRadius(chainValue(f, "inputRadius", def), scale, w, h);
        if (n == "CIBoxBlur") r /= 2;  // the box's radius is its full width in the catalogue
        // A box of radius 10 becomes r = 5, a width of 11, in a single pass; the disc uses its
        // full radius in two passes.
        for (int k = 0; k < (p.opaque ? 3 : 4); ++k) chainBoxBlur(p.c[size_t(k)], w, h, r, n == "CIDiscBlur" ? 2 : 1);
        return;
    }
    if (n == "CIMotionBlur")
        return chainMotionBlur(p, chainRadius(chainValue(f, "inputRadius", 20), scale, w, h), chainValue(f, "inputAngle", 0));
    if (n == "CIBloom" || n == "CIGloom") {
        const float t = float(std::clamp(chainValue(f, "inputIntensity", 0.5), 0.0, 1.0));
        const FilterChainPlanes b = chainBlurred(p, chainRadius(chainValue(f, "inputRadius", 10), scale, w, h));
        for (int k = 0; k < 3; ++k)
            for (size_t i = 0; i < p.size(); ++i) {
                const float c = chainClamp01(p.c[size_t(k)][i]), g = chainClamp01(b.c[size_t(k)][i]);
                // With c = 0.5, g = 0.8 and t = 0.5, bloom gives 1 − 0.5 · 0.6 = 0.7 and gloom
                // gives 0.5 · 0.9 = 0.45. On clamped inputs bloom never darkens and gloom never
                // brightens.
                p.c[size_t(k)][i] = n == "CIBloom" ? 1 - (1 - c) * (1 - t * g) : c * (1 - t * (1 - g));
            }
        return;
    }
    if (n == "CIEdges") {
        const float t = float(chainValue(f, "inputIntensity", 1));
        for (int k = 0; k < 3; ++k) {
            // The edges come back in a new vector, so the plane can be overwritten while they are
            // read.
            auto e = chainSobel(p.c[size_t(k)], w, h);
            for (size_t i = 0; i < p.size(); ++i) p.c[size_t(k)][i] = t * e[i];
        }
        return;
    }
    if (n == "CIEdgeWork" || n == "CIComicEffect") {
        std::vector<float> y = chainLuma(p);
        // The lower bound of 0.5 lies above the 0.3 at which chainGaussianBoxRadius gives up, so
        // the luma is smoothed by at least radius 1 before the edges are taken.
        if (n == "CIEdgeWork") chainGaussian(y, w, h, std::max(0.5, chainValue(f, "inputRadius", 3) * scale / 2));
        else chainGaussian(y, w, h, std::max(0.5, scale));
        const auto e = chainSobel(y, w, h);
        for (size_t i = 0; i < p.size(); ++i) {
            // A gradient of 0.5 or more counts as a full edge.
            const float edge = chainClamp01(e[i] * 2);
            if (n == "CIEdgeWork") {
                p.c[0][i] = p.c[1][i] = p.c[2][i] = edge;
            } else {
                // Rounds each channel to one of four levels (0, 1/3, 2/3, 1) and darkens it by the
                // edge, down to black on a full one.
                for (int k = 0; k < 3; ++k)
                    p.c[size_t(k)][i] = (std::floor(chainClamp01(p.c[size_t(k)][i]) * 3 + 0.5f) / 3) * (1 - edge);
            }
        }
        return;
    }
    if (n == "CIPixellate") {
        const int size = chainRadius(chainValue(f, "inputScale", 8), scale, w, h);
        const auto centre = f.vectorValue(kCIInputCenterKey);
        const double cx = centre.size() >= 2 ? centre[0] * scale : 0;
        // Positions come in with y up, while the planes run down: at scale 2 in a picture 200
        // device pixels high, y = 30 becomes 200 − 60 = 140.
        const double cy = centre.size() >= 2 ? h - centre[1] * scale : 0;
        return chainPixellate(p, size, cx, cy);
    }
    if (n == "CICrystallize" || n == "CIPointillize")
        return chainCells(p, chainRadius(chainValue(f, "inputRadius", 20), scale, w, h), n == "CIPointillize");
}

// The blurs that are box passes of one radius each way.
bool chainIsBoxBlur(const std::string& name) {
    return name == "CIGaussianBlur" || name == "CIBoxBlur" || name == "CIDiscBlur";
}

// The box radius and passes of such a blur, as chainRun runs it.
OpaqueBlurStep chainBoxSteps(const CIFilter& f, double scale, int w, int h) {
    // Repeats the defaults, the halving and the pass counts of chainRun's blur branches; a change
    // in one has to be made in the other, or opaque and translucent pictures would blur
    // differently.
    const std::string& n = f.name();
    if (n == "CIGaussianBlur")
        return {chainGaussianBoxRadius(chainRadius(chainValue(f, "inputRadius", 10), scale, w, h), w, h), 3};
    int r = chainRadius(chainValue(f, "inputRadius", n == "CIDiscBlur" ? 8 : 10), scale, w, h);
    if (n == "CIBoxBlur") r /= 2;
    return {r, n == "CIDiscBlur" ? 2 : 1};
}

// The gate for both hasEffect and apply. Each name listed has a branch in chainRun.
bool chainKnows(const std::string& name) {
    static const std::array<std::string_view, 24> known = {
        "CIColorControls", "CIHueAdjust",     "CIGammaAdjust",   "CIExposureAdjust", "CISharpenLuminance",
        "CIUnsharpMask",   "CIMedianFilter",  "CINoiseReduction", "CIGaussianBlur",   "CIDiscBlur",
        "CIBoxBlur",       "CIMotionBlur",    "CIMaskToAlpha",   "CIColorInvert",    "CIColorPosterize",
        "CISepiaTone",     "CIBloom",         "CIGloom",         "CIEdges",          "CIEdgeWork",
        "CIPixellate",     "CICrystallize",   "CIPointillize",   "CIComicEffect"};
    return std::find(known.begin(), known.end(), name) != known.end();
}

}  // namespace filterchain_detail

// Null entries are allowed and skipped, and an empty list gives false. apply selects its filters
// by the same three conditions.
bool CIFilterChain::hasEffect(const std::vector<std::shared_ptr<CIFilter>>& filters) {
    return std::any_of(filters.begin(), filters.end(),
                       [](const auto& f) { return f && f->isEnabled() && chainKnows(f->name()); });
}

// Takes one of three paths: pointwise steps straight over the pixels, box blurs straight over an
// opaque picture, or float planes for everything else. The choice is made for the whole chain, so
// a single filter that does not fit sends all of them through the planes.
void CIFilterChain::apply(const std::vector<std::shared_ptr<CIFilter>>& filters, uint8_t* pixels, int width,
                          int height, size_t stride, double scale) {
    // Once hasEffect has passed, `active` holds at least one filter, so the all_of tests below
    // cannot succeed on an empty list.
    if (!pixels || width <= 0 || height <= 0 || !hasEffect(filters)) return;
    // Zero, negative, NaN and infinite scales all fall back to 1.
    if (!(scale > 0) || !std::isfinite(scale)) scale = 1;
    std::vector<std::shared_ptr<CIFilter>> active;
    for (const auto& filter : filters)
        if (filter && filter->isEnabled() && chainKnows(filter->name())) active.push_back(filter);
    const bool pointwise =
        std::all_of(active.begin(), active.end(), [](const auto& f) { return chainIsPointwise(f->name()); });
    if (pointwise) {
        std::vector<ChainPointStep> steps;
        for (const auto& filter : active) steps.push_back(chainPointStep(*filter));
        chainPointwise(steps, pixels, width, height, stride);
        return;
    }
    // The name and size tests come first, so the pixels are only examined when the rest of the
    // chain already qualifies.
    if (std::all_of(active.begin(), active.end(), [](const auto& f) { return chainIsBoxBlur(f->name()); }) &&
        std::max(width, height) <= 8192 && opaqueBlurPicture(pixels, width, height, stride)) {
        std::vector<OpaqueBlurStep> steps;
        for (const auto& filter : active) steps.push_back(chainBoxSteps(*filter, scale, width, height));
        opaqueBlur(pixels, width, height, stride, std::move(steps));
        return;
    }
    // Loaded once and stored once: between filters the values stay floats, so nothing is rounded
    // to bytes on the way, and a value pushed to 1.6 by one filter reaches the next as 1.6.
    FilterChainPlanes planes = loadChainPlanes(pixels, width, height, stride);
    for (const auto& filter : active) chainRun(planes, *filter, scale);
    storeChainPlanes(planes, pixels, stride);
}

}  // namespace platform
