// The blurs of opaque pictures straight on the pixels, in integer running sums (no planes, no unpremultiplying).
#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "platform/coreimage/CIFilterChainInternal.h"

namespace platform {

namespace filterchain_detail {

// ---- Blurs of opaque pictures straight on the pixels

// An opaque picture needs no unpremultiplying: its four bytes per pixel are blurred as they are. Each direction runs
// its box passes as plain running sums in 32-bit integers, four values at a time, and scales only where the sums
// would outgrow 32 bits and at the end; between the directions the values are 16-bit with 8 fractional bits. A row's
// passes run in one padded row buffer while it is in the cache; the column passes run over stripes of the picture,
// each row of a stripe a contiguous run of values.
typedef int32_t OpaqueBlurI32x4 __attribute__((vector_size(16)));
typedef float OpaqueBlurF32x4 __attribute__((vector_size(16)));
typedef uint16_t OpaqueBlurU16x4 __attribute__((vector_size(8)));
typedef uint8_t OpaqueBlurU8x4 __attribute__((vector_size(4)));

// One pass of a direction: its radius, and the factor its sums are scaled by (0: kept as plain sums).
struct OpaqueBlurPass {
    int r = 0;
    float k = 0;
};

// The passes of one direction, values coming in `unit` (1: bytes, 256: 8 fractional bits) with at most `largest`,
// and leaving in `outUnit`. A pass keeps plain sums while the next one's sums still fit in 31 bits.
std::vector<OpaqueBlurPass> opaqueBlurPlan(const std::vector<OpaqueBlurStep>& steps, double unit, double outUnit) {
    std::vector<int> radii;
    for (const auto& s : steps)
        for (int i = 0; i < s.passes; ++i) radii.push_back(s.r);
    std::vector<OpaqueBlurPass> plan;
    double largest = 255 * unit, gain = 1;
    constexpr double limit = 2147483647.0;
    for (size_t p = 0; p < radii.size(); ++p) {
        const double window = 2.0 * radii[p] + 1, next = p + 1 < radii.size() ? 2.0 * radii[p + 1] + 1 : 0;
        if (p + 1 == radii.size() || largest * window * next >= limit) {
            const double target = p + 1 == radii.size() ? outUnit : 256;
            plan.push_back({radii[p], float(target / (unit * gain * window))});
            unit = target, gain = 1, largest = 255 * target;
        } else {
            plan.push_back({radii[p], 0});
            gain *= window, largest *= window;
        }
    }
    return plan;
}

bool opaqueBlurPicture(const uint8_t* pixels, int w, int h, size_t stride) {
    std::atomic<bool> translucent{false};
    chainParallel(h, 64, [&](int y0, int y1) {
        unsigned all = 0xFF;
        for (int y = y0; y < y1; ++y) {
            const uint8_t* row = pixels + size_t(y) * stride;
            for (int x = 0; x < w; ++x) all &= row[size_t(x) * 4 + 3];
        }
        if (all != 0xFF) translucent.store(true, std::memory_order_relaxed);
    });
    return !translucent.load();
}

inline OpaqueBlurI32x4 opaqueBlurLoad(const int32_t* p) {
    OpaqueBlurI32x4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline OpaqueBlurI32x4 opaqueBlurLoad(const uint16_t* p) {
    OpaqueBlurU16x4 v;
    std::memcpy(&v, p, sizeof v);
    return __builtin_convertvector(v, OpaqueBlurI32x4);
}

inline OpaqueBlurI32x4 opaqueBlurLoad(const uint8_t* p) {
    OpaqueBlurU8x4 v;
    std::memcpy(&v, p, sizeof v);
    return __builtin_convertvector(v, OpaqueBlurI32x4);
}

inline OpaqueBlurI32x4 opaqueBlurScaled(OpaqueBlurI32x4 sum, OpaqueBlurF32x4 k) {
    const OpaqueBlurF32x4 half = {0.5f, 0.5f, 0.5f, 0.5f};
    return __builtin_convertvector(__builtin_convertvector(sum, OpaqueBlurF32x4) * k + half, OpaqueBlurI32x4);
}

inline void opaqueBlurStore(int32_t* p, OpaqueBlurI32x4 v) { std::memcpy(p, &v, sizeof v); }

inline void opaqueBlurStore(uint16_t* p, OpaqueBlurI32x4 v) {
    const OpaqueBlurU16x4 q = __builtin_convertvector(v, OpaqueBlurU16x4);
    std::memcpy(p, &q, sizeof q);
}

inline void opaqueBlurStore(uint8_t* p, OpaqueBlurI32x4 v) {
    const OpaqueBlurU8x4 q = __builtin_convertvector(v, OpaqueBlurU8x4);
    std::memcpy(p, &q, sizeof q);
}

// One box pass along a padded row of 4-value pixels: `in` holds n + 2r + 1 pixels (r copies of the first on the
// left, r + 1 of the last on the right), `out` gets n pixels, each the window's sum (times k when scaled).
template <bool Scaled, typename In, typename Out>
void opaqueBlurRowPass(const In* in, Out* out, int n, int r, float k) {
    OpaqueBlurI32x4 sum = {0, 0, 0, 0};
    for (int i = 0; i <= 2 * r; ++i) sum += opaqueBlurLoad(in + size_t(i) * 4);
    const OpaqueBlurF32x4 scale = {k, k, k, k};
    const In* add = in + size_t(2 * r + 1) * 4;
    for (int i = 0; i < n; ++i) {
        if constexpr (Scaled) opaqueBlurStore(out + size_t(i) * 4, opaqueBlurScaled(sum, scale));
        else opaqueBlurStore(out + size_t(i) * 4, sum);
        sum += opaqueBlurLoad(add + size_t(i) * 4) - opaqueBlurLoad(in + size_t(i) * 4);
    }
}

// Repeats the first and last of the n pixels that start r pixels into the row into the r (left) and r + 1 (right)
// pixels of padding.
template <typename T>
void opaqueBlurPad(T* row, int n, int r) {
    T first[4], last[4];
    std::memcpy(first, row + size_t(r) * 4, sizeof first);
    std::memcpy(last, row + size_t(r + n - 1) * 4, sizeof last);
    for (int i = 0; i < r; ++i) std::memcpy(row + size_t(i) * 4, first, sizeof first);
    for (int i = r + n; i < n + 2 * r + 1; ++i) std::memcpy(row + size_t(i) * 4, last, sizeof last);
}

// The row passes, into `mid` (16-bit values with 8 fractional bits, w·4 per row).
void opaqueBlurRows(const uint8_t* pixels, int w, int h, size_t stride, const std::vector<OpaqueBlurPass>& plan,
                    std::vector<uint16_t>& mid) {
    int widest = 0;
    for (const auto& p : plan) widest = std::max(widest, p.r);
    chainParallel(h, 8, [&](int y0, int y1) {
        const size_t padded = size_t(w + 2 * widest + 1) * 4;
        std::vector<uint8_t> source(padded);
        std::vector<int32_t> a(padded), b(padded);
        for (int y = y0; y < y1; ++y) {
            const uint8_t* row = pixels + size_t(y) * stride;
            uint16_t* out = mid.data() + size_t(y) * size_t(w) * 4;
            int at = 0;  // the current values start `at` pixels into `a`
            for (size_t p = 0; p < plan.size(); ++p) {
                const int r = plan[p].r;
                const float k = plan[p].k;
                const bool last = p + 1 == plan.size();
                int32_t* into = b.data() + size_t(r) * 4;
                if (p == 0) {
                    std::memcpy(source.data() + size_t(r) * 4, row, size_t(w) * 4);
                    opaqueBlurPad(source.data(), w, r);
                    if (last) opaqueBlurRowPass<true>(source.data(), out, w, r, k);
                    else if (k > 0) opaqueBlurRowPass<true>(source.data(), into, w, r, k);
                    else opaqueBlurRowPass<false>(source.data(), into, w, r, k);
                } else {
                    if (at != r) std::memmove(a.data() + size_t(r) * 4, a.data() + size_t(at) * 4, size_t(w) * 16);
                    opaqueBlurPad(a.data(), w, r);
                    if (last) opaqueBlurRowPass<true>(a.data(), out, w, r, k);
                    else if (k > 0) opaqueBlurRowPass<true>(a.data(), into, w, r, k);
                    else opaqueBlurRowPass<false>(a.data(), into, w, r, k);
                }
                std::swap(a, b);
                at = r;
            }
        }
    });
}

// The column passes over one stripe of the picture, run as a pipeline: each pass keeps only the rows its window
// needs of the pass before it, in a ring of 2r + 2 rows, so a stripe's work stays in the cache. A pass makes its next
// row on demand, asking the pass before it for the rows that row needs (edges clamped).
class OpaqueBlurColumnPipeline {
public:
    OpaqueBlurColumnPipeline(const std::vector<OpaqueBlurPass>& plan, int h, int width)
        : plan_(plan), h_(h), width_(width), stages_(plan.size()) {
        for (size_t s = 0; s < plan.size(); ++s) {
            auto& stage = stages_[s];
            stage.sums.resize(size_t(width) / 4);
            if (s + 1 < plan.size()) {
                // Output rows the next pass holds at once.
                stage.ringRows = std::min(2 * plan[s + 1].r + 2, h);
                stage.ring.resize(size_t(stage.ringRows) * size_t(width));
            }
        }
    }

    // Runs the stripe whose first values are at source (a row every sourceStride values) and picture (a row every
    // pictureStride bytes), count values wide (a multiple of 4, at most the width given).
    void run(const uint16_t* source, size_t sourceStride, uint8_t* picture, size_t pictureStride, int count) {
        source_ = source, sourceStride_ = sourceStride, picture_ = picture, pictureStride_ = pictureStride;
        groups_ = count / 4;
        for (auto& stage : stages_) stage.next = 0;
        produce(stages_.size() - 1, h_ - 1);
    }

private:
    struct Stage {
        std::vector<OpaqueBlurI32x4> sums;
        std::vector<int32_t> ring;  // output rows of this pass for the next one
        int ringRows = 0;
        int next = 0;  // the next row this pass makes
    };

    int32_t* ringRow(size_t s, int y) {
        return stages_[s].ring.data() + size_t(y % stages_[s].ringRows) * size_t(width_);
    }

    // Makes rows of pass s up to y.
    void produce(size_t s, int y) {
        while (stages_[s].next <= y) step(s);
    }

    template <typename In>
    void addRow(size_t s, const In* in) {
        OpaqueBlurI32x4* sum = stages_[s].sums.data();
        for (int g = 0; g < groups_; ++g) sum[g] += opaqueBlurLoad(in + size_t(g) * 4);
    }

    template <bool Scaled, typename In, typename Out>
    void emit(size_t s, Out* out, const In* add, const In* drop) {
        OpaqueBlurI32x4* sum = stages_[s].sums.data();
        const float k = plan_[s].k;
        const OpaqueBlurF32x4 scale = {k, k, k, k};
        for (int g = 0; g < groups_; ++g) {
            if constexpr (Scaled) opaqueBlurStore(out + size_t(g) * 4, opaqueBlurScaled(sum[g], scale));
            else opaqueBlurStore(out + size_t(g) * 4, sum[g]);
            sum[g] += opaqueBlurLoad(add + size_t(g) * 4) - opaqueBlurLoad(drop + size_t(g) * 4);
        }
    }

    template <typename In>
    void stepFrom(size_t s, const std::function<const In*(int)>& input) {
        auto& stage = stages_[s];
        const int r = plan_[s].r, y = stage.next;
        if (y == 0) {
            std::fill(stage.sums.begin(), stage.sums.begin() + groups_, OpaqueBlurI32x4{0, 0, 0, 0});
            for (int d = -r; d <= r; ++d) addRow(s, input(std::clamp(d, 0, h_ - 1)));
        }
        const In* add = input(std::min(y + r + 1, h_ - 1));
        const In* drop = input(std::max(y - r, 0));
        const bool last = s + 1 == stages_.size();
        if (last) emit<true>(s, picture_ + size_t(y) * pictureStride_, add, drop);
        else if (plan_[s].k > 0) emit<true>(s, ringRow(s, y), add, drop);
        else emit<false>(s, ringRow(s, y), add, drop);
        ++stage.next;
    }

    void step(size_t s) {
        if (s == 0) {
            stepFrom<uint16_t>(s, [this](int y) { return source_ + size_t(y) * sourceStride_; });
        } else {
            stepFrom<int32_t>(s, [this, s](int y) {
                produce(s - 1, y);
                return static_cast<const int32_t*>(ringRow(s - 1, y));
            });
        }
    }

    const std::vector<OpaqueBlurPass>& plan_;
    int h_, width_;
    std::vector<Stage> stages_;
    const uint16_t* source_ = nullptr;
    size_t sourceStride_ = 0;
    uint8_t* picture_ = nullptr;
    size_t pictureStride_ = 0;
    int groups_ = 0;
};

void opaqueBlurColumns(uint8_t* pixels, int w, int h, size_t stride, const std::vector<OpaqueBlurPass>& plan,
                       const std::vector<uint16_t>& mid) {
    constexpr int stripe = 128 * 4;  // values (128 pixels) side by side
    const int values = w * 4;
    chainParallel((values + stripe - 1) / stripe, 1, [&](int s0, int s1) {
        OpaqueBlurColumnPipeline pipeline(plan, h, stripe);
        for (int s = s0; s < s1; ++s) {
            const int v0 = s * stripe, count = std::min(stripe, values - v0);
            pipeline.run(mid.data() + size_t(v0), size_t(values), pixels + size_t(v0), stride, count);
        }
    });
}

// Runs the box steps over an opaque picture in place.
void opaqueBlur(uint8_t* pixels, int w, int h, size_t stride, std::vector<OpaqueBlurStep> steps) {
    std::erase_if(steps, [](const OpaqueBlurStep& s) { return s.r <= 0 || s.passes <= 0; });
    if (steps.empty() || w <= 0 || h <= 0) return;
    // The rows' result, kept between pictures (a new buffer of this size per picture costs its page faults).
    thread_local std::vector<uint16_t> mid;
    mid.resize(size_t(w) * size_t(h) * 4);
    opaqueBlurRows(pixels, w, h, stride, opaqueBlurPlan(steps, 1, 256), mid);
    opaqueBlurColumns(pixels, w, h, stride, opaqueBlurPlan(steps, 256, 1), mid);
}

}  // namespace filterchain_detail

}  // namespace platform
