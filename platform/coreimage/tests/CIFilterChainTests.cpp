#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "platform/coreimage/CIFilterChain.h"

using platform::CIFilter;
using platform::CIFilterChain;

namespace {

// Opaque pixels of one colour (B, G, R, A bytes).
std::vector<uint8_t> solid(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
    std::vector<uint8_t> p(size_t(w) * size_t(h) * 4);
    for (size_t i = 0; i < p.size(); i += 4) p[i] = b, p[i + 1] = g, p[i + 2] = r, p[i + 3] = 255;
    return p;
}

std::shared_ptr<CIFilter> filter(const char* name, std::vector<std::pair<const char*, double>> values = {}) {
    auto f = CIFilter::make(name);
    for (auto [key, value] : values) f->setNumberValue(key, value);
    return f;
}

}  // namespace

TEST(CIFilterChain, ColourFiltersChangeEveryPixelAsTheirValuesSay) {
    struct Case {
        std::shared_ptr<CIFilter> filter;
        uint8_t in[3];
        uint8_t out[3];
    };
    const std::vector<Case> cases = {
        {filter("CIColorControls"), {100, 150, 200}, {100, 150, 200}},  // defaults change nothing
        {filter("CIColorControls", {{"inputBrightness", 0.25}}), {100, 150, 200}, {164, 214, 255}},
        {filter("CIColorControls", {{"inputBrightness", -1}}), {100, 150, 200}, {0, 0, 0}},
        {filter("CIColorControls", {{"inputSaturation", 0}}), {255, 0, 0}, {54, 54, 54}},
        {filter("CIColorControls", {{"inputContrast", 2}}), {64, 128, 192}, {0, 128, 255}},
        {filter("CIColorInvert"), {10, 100, 250}, {245, 155, 5}},
        {filter("CIExposureAdjust", {{"inputEV", 1}}), {50, 100, 200}, {100, 200, 255}},
        {filter("CIGammaAdjust", {{"inputPower", 1}}), {50, 100, 200}, {50, 100, 200}},
        {filter("CIHueAdjust", {{"inputAngle", 0}}), {50, 100, 200}, {50, 100, 200}},
        {filter("CISepiaTone", {{"inputIntensity", 0}}), {50, 100, 200}, {50, 100, 200}},
        {filter("CIColorPosterize", {{"inputLevels", 2}}), {20, 140, 250}, {0, 255, 255}},
    };
    for (const auto& c : cases) {
        auto pixels = solid(8, 4, c.in[0], c.in[1], c.in[2]);
        CIFilterChain::apply({c.filter}, pixels.data(), 8, 4, 32);
        for (size_t i = 0; i < pixels.size(); i += 4) {
            ASSERT_NEAR(pixels[i + 2], c.out[0], 1) << c.filter->name();
            ASSERT_NEAR(pixels[i + 1], c.out[1], 1) << c.filter->name();
            ASSERT_NEAR(pixels[i], c.out[2], 1) << c.filter->name();
            ASSERT_EQ(pixels[i + 3], 255);
        }
    }
}

TEST(CIFilterChain, DisabledFiltersAreSkippedAndTheListRunsInOrder) {
    auto invert = filter("CIColorInvert");
    invert->setEnabled(false);
    EXPECT_FALSE(CIFilterChain::hasEffect({invert}));
    EXPECT_TRUE(CIFilterChain::hasEffect({invert, filter("CIColorControls")}));
    auto pixels = solid(2, 2, 100, 100, 100);
    CIFilterChain::apply({invert}, pixels.data(), 2, 2, 8);
    EXPECT_EQ(pixels[2], 100);
    // Brighten then invert differs from invert then brighten.
    auto a = solid(2, 2, 100, 100, 100), b = a;
    auto brighter = filter("CIColorControls", {{"inputBrightness", 0.2}});
    CIFilterChain::apply({brighter, filter("CIColorInvert")}, a.data(), 2, 2, 8);
    CIFilterChain::apply({filter("CIColorInvert"), brighter}, b.data(), 2, 2, 8);
    EXPECT_NEAR(a[2], 255 - 151, 1);
    EXPECT_NEAR(b[2], 155 + 51, 1);
}

TEST(CIFilterChain, SpatialFiltersWorkInPicturePixelsScaledToTheDrawnSize) {
    // A vertical edge: black on the left half, white on the right.
    const int w = 64, h = 8;
    auto edge = [&] {
        auto p = solid(w, h, 0, 0, 0);
        for (int y = 0; y < h; ++y)
            for (int x = w / 2; x < w; ++x)
                for (int k = 0; k < 3; ++k) p[(size_t(y) * w + size_t(x)) * 4 + size_t(k)] = 255;
        return p;
    };
    auto width = [&](const std::vector<uint8_t>& p) {  // pixels of the middle row that are neither black nor white
        int n = 0;
        for (int x = 0; x < w; ++x) {
            const uint8_t v = p[(size_t(h / 2) * w + size_t(x)) * 4];
            if (v > 5 && v < 250) ++n;
        }
        return n;
    };
    auto blur = filter("CIGaussianBlur", {{"inputRadius", 2}});
    auto once = edge(), twice = edge();
    CIFilterChain::apply({blur}, once.data(), w, h, w * 4, 1);
    CIFilterChain::apply({blur}, twice.data(), w, h, w * 4, 2);
    EXPECT_GT(width(once), 2);
    EXPECT_GT(width(twice), width(once));  // the same radius drawn twice as large spreads twice as far

    auto pixellated = edge();
    auto pixellate = filter("CIPixellate", {{"inputScale", 8}});
    pixellate->setVectorValue(platform::kCIInputCenterKey, {4, 4});  // cells start at x = 0
    CIFilterChain::apply({pixellate}, pixellated.data(), w, h, w * 4);
    for (int x = 0; x < w; x += 8)  // one value per cell of eight
        for (int i = 1; i < 8; ++i) EXPECT_EQ(pixellated[size_t(x + i) * 4], pixellated[size_t(x) * 4]);

    auto edges = edge();
    CIFilterChain::apply({filter("CIEdges")}, edges.data(), w, h, w * 4);
    EXPECT_EQ(edges[(size_t(h / 2) * w + 4) * 4], 0);        // flat: no edge
    EXPECT_GT(edges[(size_t(h / 2) * w + w / 2) * 4], 200);  // the edge lights up
}

TEST(CIFilterChain, EveryCatalogueFilterRunsAtItsDefaultsAndHugeRadiiStayBounded) {
    for (const auto& name : CIFilter::knownFilterNames()) {
        auto f = CIFilter::make(name);
        EXPECT_TRUE(CIFilterChain::hasEffect({f})) << name;
        auto pixels = solid(16, 9, 30, 60, 90);
        CIFilterChain::apply({f}, pixels.data(), 16, 9, 16 * 4, 3);
        if (auto r = f->attributes("inputRadius")) {
            f->setNumberValue("inputRadius", 1e12);
            CIFilterChain::apply({f}, pixels.data(), 16, 9, 16 * 4, 1e6);
        }
        for (size_t i = 3; i < pixels.size(); i += 4) EXPECT_LE(pixels[i - 1], pixels[i]) << name;  // premultiplied
    }
}

namespace {

// A picture of pseudo-random colours, opaque or with varying alpha (premultiplied).
std::vector<uint8_t> noisyPicture(int w, int h, bool translucent) {
    std::vector<uint8_t> p(size_t(w) * size_t(h) * 4);
    uint32_t state = 12345;
    auto next = [&] {
        state = state * 1664525u + 1013904223u;
        return uint8_t(state >> 24);
    };
    for (size_t i = 0; i < p.size(); i += 4) {
        const uint8_t a = translucent ? next() : 255;
        for (int k = 0; k < 3; ++k) p[i + size_t(k)] = uint8_t(next() * a / 255);
        p[i + 3] = a;
    }
    return p;
}

}  // namespace

TEST(CIFilterChain, ColourChainShortcutsAgreeWithTheFullPath) {
    // A blur of radius 0 changes nothing but makes the chain take the general path, pixel plane by plane: the
    // shortcuts for per-channel maps and for linear colour maps must give the same pictures, opaque or not.
    const int w = 97, h = 61;  // enough rows for the work to be split
    struct Case {
        const char* what;
        std::vector<std::shared_ptr<CIFilter>> chain;
    };
    const std::vector<Case> cases = {
        {"per-channel maps", {filter("CIGammaAdjust", {{"inputPower", 0.6}}), filter("CIColorInvert"),
                              filter("CIExposureAdjust", {{"inputEV", 0.4}}), filter("CIColorPosterize", {{"inputLevels", 7}})}},
        {"linear maps", {filter("CIColorControls", {{"inputSaturation", 1.4}, {"inputBrightness", 0.1}, {"inputContrast", 1.3}}),
                         filter("CIHueAdjust", {{"inputAngle", 0.8}}), filter("CISepiaTone", {{"inputIntensity", 0.5}})}},
        {"mixed", {filter("CIColorControls", {{"inputContrast", 0.7}}), filter("CIGammaAdjust", {{"inputPower", 1.3}})}},
    };
    for (bool translucent : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (translucent ? ", translucent" : ", opaque"));
            auto fast = noisyPicture(w, h, translucent), full = fast;
            CIFilterChain::apply(c.chain, fast.data(), w, h, size_t(w) * 4);
            auto general = c.chain;
            general.push_back(filter("CIGaussianBlur", {{"inputRadius", 0}}));
            CIFilterChain::apply(general, full.data(), w, h, size_t(w) * 4);
            int worst = 0;
            for (size_t i = 0; i < fast.size(); ++i) worst = std::max(worst, std::abs(int(fast[i]) - int(full[i])));
            EXPECT_LE(worst, 1);
        }
    }
}

TEST(CIFilterChain, BoxBlursMatchAPlainConvolution) {
    // Three box passes of radius 2 each way with clamped edges, computed the slow way, against the chain's blur on
    // an opaque picture (a Gaussian of radius 2 runs three passes of radius 2).
    const int w = 83, h = 47, r = 2;
    auto picture = noisyPicture(w, h, false);
    std::vector<double> plane(size_t(w) * size_t(h));
    auto blurred = picture;
    CIFilterChain::apply({filter("CIGaussianBlur", {{"inputRadius", 2}})}, blurred.data(), w, h, size_t(w) * 4);
    for (int k = 0; k < 3; ++k) {
        for (size_t i = 0; i < plane.size(); ++i) plane[i] = picture[i * 4 + size_t(k)] / 255.0;
        for (int pass = 0; pass < 3; ++pass) {
            for (bool horizontal : {true, false}) {
                std::vector<double> out(plane.size());
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) {
                        double sum = 0;
                        for (int d = -r; d <= r; ++d) {
                            const int xx = horizontal ? std::clamp(x + d, 0, w - 1) : x;
                            const int yy = horizontal ? y : std::clamp(y + d, 0, h - 1);
                            sum += plane[size_t(yy) * size_t(w) + size_t(xx)];
                        }
                        out[size_t(y) * size_t(w) + size_t(x)] = sum / (2 * r + 1);
                    }
                plane = out;
            }
        }
        for (size_t i = 0; i < plane.size(); ++i)
            ASSERT_NEAR(blurred[i * 4 + size_t(k)], plane[i] * 255, 1.0) << "channel " << k << " pixel " << i;
    }
    for (size_t i = 3; i < blurred.size(); i += 4) ASSERT_EQ(blurred[i], 255);
}

TEST(CIFilterChain, BlursOfOpaquePicturesMatchPlainBoxConvolutions) {
    // Each blur is box passes of one radius along the rows, then as many along the columns, edges clamped; a chain
    // of blurs runs every row pass first. Computed the slow way and compared with the chain on opaque pictures of
    // odd sizes, with radii beyond the picture's height and chains of blurs of different radii.
    struct Box {
        int r, passes;
    };
    struct Case {
        const char* what;
        int w, h;
        std::vector<std::shared_ptr<CIFilter>> chain;
        std::vector<Box> boxes;
    };
    const std::vector<Case> cases = {
        {"gaussian 6", 131, 29, {filter("CIGaussianBlur", {{"inputRadius", 6}})}, {{6, 3}}},
        {"box 9 (radius 4)", 67, 53, {filter("CIBoxBlur", {{"inputRadius", 9}})}, {{4, 1}}},
        {"disc 3", 45, 61, {filter("CIDiscBlur", {{"inputRadius", 3}})}, {{3, 2}}},
        {"gaussian 2 then box 10", 129, 33,
         {filter("CIGaussianBlur", {{"inputRadius", 2}}), filter("CIBoxBlur", {{"inputRadius", 10}})},
         {{2, 3}, {5, 1}}},
        {"gaussian 40 over 37 rows", 83, 37, {filter("CIGaussianBlur", {{"inputRadius", 40}})}, {{40, 3}}},
        {"one row", 50, 1, {filter("CIDiscBlur", {{"inputRadius", 5}})}, {{5, 2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int w = c.w, h = c.h;
        auto picture = noisyPicture(w, h, false);
        auto blurred = picture;
        CIFilterChain::apply(c.chain, blurred.data(), w, h, size_t(w) * 4);
        int worst = 0;
        for (int k = 0; k < 3; ++k) {
            std::vector<double> plane(size_t(w) * size_t(h));
            for (size_t i = 0; i < plane.size(); ++i) plane[i] = picture[i * 4 + size_t(k)];
            for (bool horizontal : {true, false})
                for (const auto& box : c.boxes)
                    for (int pass = 0; pass < box.passes; ++pass) {
                        std::vector<double> out(plane.size());
                        for (int y = 0; y < h; ++y)
                            for (int x = 0; x < w; ++x) {
                                double sum = 0;
                                for (int d = -box.r; d <= box.r; ++d) {
                                    const int xx = horizontal ? std::clamp(x + d, 0, w - 1) : x;
                                    const int yy = horizontal ? y : std::clamp(y + d, 0, h - 1);
                                    sum += plane[size_t(yy) * size_t(w) + size_t(xx)];
                                }
                                out[size_t(y) * size_t(w) + size_t(x)] = sum / (2 * box.r + 1);
                            }
                        plane = out;
                    }
            for (size_t i = 0; i < plane.size(); ++i)
                worst = std::max(worst, int(std::ceil(std::abs(blurred[i * 4 + size_t(k)] - plane[i]) - 1e-9)));
        }
        EXPECT_LE(worst, 1);
        for (size_t i = 3; i < blurred.size(); i += 4) ASSERT_EQ(blurred[i], 255);
        // The picture really changed (the noise is smoothed).
        int changed = 0;
        for (size_t i = 0; i < blurred.size(); ++i) changed += blurred[i] != picture[i];
        EXPECT_GT(changed, int(blurred.size()) / 2);
    }
}

TEST(CIFilterChain, TranslucentAndOpaquePicturesBlurAlike) {
    // An opaque picture takes the short way on its bytes; with one pixel a shade translucent the same picture takes
    // the plane-by-plane way. Away from that pixel both give the same values.
    const int w = 90, h = 40;
    auto opaque = noisyPicture(w, h, false), translucent = opaque;
    translucent[3] = 254;  // the top-left pixel's alpha
    translucent[0] = std::min<uint8_t>(translucent[0], 254), translucent[1] = std::min<uint8_t>(translucent[1], 254);
    translucent[2] = std::min<uint8_t>(translucent[2], 254);
    auto blur = filter("CIGaussianBlur", {{"inputRadius", 3}});
    CIFilterChain::apply({blur}, opaque.data(), w, h, size_t(w) * 4);
    CIFilterChain::apply({blur}, translucent.data(), w, h, size_t(w) * 4);
    int worst = 0;
    for (int y = 20; y < h; ++y)
        for (int x = 40; x < w; ++x)
            for (int k = 0; k < 4; ++k) {
                const size_t i = (size_t(y) * size_t(w) + size_t(x)) * 4 + size_t(k);
                worst = std::max(worst, std::abs(int(opaque[i]) - int(translucent[i])));
            }
    EXPECT_LE(worst, 1);
}
