#include "platform/graphics/Font.h"
#include "platform/graphics/ImageContext.h"
#include "platform/graphics/RecordingContext.h"

#include <gtest/gtest.h>
#include <cmath>

#include <optional>
#include <vector>

using namespace platform;

namespace {

bool near(const Color& c, int r, int g, int b, int a = 255, int tolerance = 3) {
    return std::abs(c.red8() - r) <= tolerance && std::abs(c.green8() - g) <= tolerance &&
           std::abs(c.blue8() - b) <= tolerance && std::abs(c.alpha8() - a) <= tolerance;
}

TEST(Geometry, TransformsConcatenateInDrawingOrder) {
    AffineTransform t = AffineTransform::identity().translatedBy(10, 20).scaledBy(2, 3);
    // scale applies first in user space, then the translation
    EXPECT_EQ(t.apply({1, 1}), (Point{12, 23}));
    EXPECT_NEAR(t.inverted().apply({12, 23}).x, 1, 1e-12);
    EXPECT_NEAR(t.inverted().apply({12, 23}).y, 1, 1e-12);
    Rect r = AffineTransform::scaling(1, -1).apply(Rect{0, 0, 10, 5});
    EXPECT_EQ(r, (Rect{0, -5, 10, 5}));
}

TEST(ImageContext, YUpByDefaultAndFlippedOnRequest) {
    ImageContext up(20, 10);
    up.setFillColor(Color::rgb(1, 0, 0));
    up.fillRect({0, 0, 20, 5});  // the lower half
    EXPECT_TRUE(near(up.pixel(10, 8), 255, 0, 0));
    EXPECT_TRUE(near(up.pixel(10, 2), 0, 0, 0, 0));

    ImageContext down(20, 10, true);
    down.setFillColor(Color::rgb(0, 0, 1));
    down.fillRect({0, 0, 20, 5});  // the upper half
    EXPECT_TRUE(near(down.pixel(10, 2), 0, 0, 255));
    EXPECT_TRUE(near(down.pixel(10, 8), 0, 0, 0, 0));
}

TEST(ImageContext, StateStackClipAndAlpha) {
    ImageContext ctx(40, 40, true);
    ctx.saveGState();
    ctx.clipToRect({0, 0, 20, 40});
    ctx.setAlpha(0.5);
    ctx.setFillColor(Color::rgb(0, 1, 0));
    ctx.fillRect({0, 0, 40, 40});
    ctx.restoreGState();
    EXPECT_TRUE(near(ctx.pixel(10, 10), 0, 255, 0, 128)) << ctx.pixel(10, 10).description();
    EXPECT_TRUE(near(ctx.pixel(30, 10), 0, 0, 0, 0));
    EXPECT_EQ(ctx.state().alpha, 1);
    ctx.restoreGState();  // unbalanced: ignored
    EXPECT_EQ(ctx.stateDepth(), 0);
    // after the restore the clip is gone
    ctx.fillRect({20, 0, 20, 40});
    EXPECT_TRUE(near(ctx.pixel(30, 10), 0, 0, 0, 255));
}

TEST(ImageContext, ANarrowShadowBlurStillSpreadsPastTheShape) {
    // A shadow right under its shape shows only by its blur. Blurs of about a pixel used to leave the shadow as sharp
    // as the shape, so nothing showed. Against the Gaussian of sigma = radius / 2: the shadow's alpha at the centre of
    // the first pixel outside a straight edge, and none three pixels out. Each case: a radius in pixels.
    for (double radius : {0.8, 1.0, 1.1, 2.0}) {
        SCOPED_TRACE(radius);
        ImageContext ctx(40, 40, true);
        ctx.setShadow(Shadow{{0, 0}, radius, Color::rgb(0, 0, 0, 1)});
        ctx.setFillColor(Color::rgb(1, 1, 1));
        ctx.fillRect({10, 0, 20, 40});
        const double sigma = radius / 2;
        const double expected = 0.5 * std::erfc(0.5 / sigma / std::sqrt(2.0));
        for (int x : {9, 30}) {
            EXPECT_NEAR(ctx.pixel(x, 20).alpha, expected, 0.08) << "beside the edge at " << x;
            EXPECT_GT(ctx.pixel(x, 20).alpha, 0.02) << "beside the edge at " << x;
        }
        EXPECT_LT(ctx.pixel(6, 20).alpha, 0.02);
        EXPECT_LT(ctx.pixel(33, 20).alpha, 0.02);
        EXPECT_TRUE(near(ctx.pixel(20, 20), 255, 255, 255));
    }
}

TEST(ImageContext, ShadowIsBlurredAndOffset) {
    ImageContext ctx(60, 60, true);
    ctx.setShadow(Shadow{{6, -6}, 4, Color::rgb(0, 0, 0, 1)});
    ctx.setFillColor(Color::rgb(1, 1, 1));
    ctx.fillRect({10, 10, 20, 20});
    // the shape itself
    EXPECT_TRUE(near(ctx.pixel(20, 20), 255, 255, 255));
    // the shadow: moved right and down (negative height is down on screen), soft at its edge
    Color inside = ctx.pixel(33, 33);
    EXPECT_GT(inside.alpha, 0.5);
    Color edge = ctx.pixel(38, 30);
    EXPECT_GT(edge.alpha, 0.0);
    EXPECT_LT(edge.alpha, inside.alpha);
    EXPECT_TRUE(near(ctx.pixel(5, 5), 0, 0, 0, 0));
}

TEST(ImageContext, BitmapsUprightAndTinted) {
    ImageContext source(2, 2, true);
    source.setFillColor(Color::rgb(1, 0, 0));
    source.fillRect({0, 0, 2, 1});  // top row red
    Image image = source.makeImage();
    EXPECT_TRUE(near(image.pixel(0, 0), 255, 0, 0));
    EXPECT_TRUE(near(image.pixel(0, 1), 0, 0, 0, 0));

    for (bool flipped : {false, true}) {
        ImageContext ctx(20, 20, flipped);
        ctx.setShouldAntialias(false);
        ctx.drawImage(image, {0, 0, 20, 20});
        EXPECT_TRUE(near(ctx.pixel(10, 2), 255, 0, 0)) << flipped;
        EXPECT_TRUE(near(ctx.pixel(10, 17), 0, 0, 0, 0)) << flipped;
        ctx.drawImage(image, {0, 0, 20, 20}, 1, Color::rgb(0, 0, 1));
        EXPECT_TRUE(near(ctx.pixel(10, 2), 0, 0, 255)) << flipped;
    }
}

TEST(ImageContext, DrawnImagesRunTheirHandlerUpright) {
    Image drawn = Image::drawn({10, 10}, false, [](GraphicsContext& c, const Rect& bounds) {
        c.setFillColor(Color::rgb(0, 0, 1));
        c.fillRect({0, 5, 10, 5});  // upper half in its own y-up space
    });
    ImageContext ctx(10, 10, true);
    ctx.drawImage(drawn, {0, 0, 10, 10});
    EXPECT_TRUE(near(ctx.pixel(5, 2), 0, 0, 255));
    EXPECT_TRUE(near(ctx.pixel(5, 8), 0, 0, 0, 0));
    ImageContext tinted(10, 10, true);
    tinted.drawImage(drawn, {0, 0, 10, 10}, 1, Color::rgb(0, 1, 0));
    EXPECT_TRUE(near(tinted.pixel(5, 2), 0, 255, 0));
}

// A transparency layer covers only what can show (its bounds, within the clip and the layer around it); whatever its
// size, the group lands where it was drawn and composites as one picture.
TEST(ImageContext, LayersLandWhereDrawnWhateverTheirSize) {
    struct Case {
        const char* name;
        bool flipped;
        Point offset;                // a translation before everything
        std::optional<Rect> clip;    // user space
        std::optional<Rect> bounds;  // the layer's bounds, user space
        bool nested;                 // a second layer at half alpha inside the first
    };
    const Case cases[] = {
        {"whole surface", false, {0, 0}, std::nullopt, std::nullopt, false},
        {"bounded", false, {0, 0}, std::nullopt, Rect{10, 10, 40, 30}, false},
        {"clipped, translated", false, {7, 5}, Rect{0, 0, 45, 40}, std::nullopt, false},
        {"flipped, bounded and clipped", true, {3, 2}, Rect{5, 5, 60, 45}, Rect{10, 10, 40, 30}, false},
        {"nested", false, {4, 6}, Rect{0, 0, 70, 50}, Rect{10, 10, 40, 30}, true},
        {"flipped, nested", true, {0, 0}, std::nullopt, std::nullopt, true},
    };
    for (const Case& c : cases) {
        ImageContext ctx(80, 60, c.flipped);
        ctx.translate(c.offset.x, c.offset.y);
        if (c.clip) ctx.clipToRect(*c.clip);
        ctx.setAlpha(0.5);
        ctx.beginTransparencyLayer(c.bounds);
        ctx.setFillColor(Color::rgb(1, 0, 0));
        ctx.fillRect({10, 10, 30, 20});
        ctx.setFillColor(Color::rgb(0, 0, 1));
        ctx.fillRect({25, 10, 25, 30});  // over the red: the group shows blue there, not a mix
        if (c.nested) {
            ctx.setAlpha(0.5);
            ctx.beginTransparencyLayer();
            ctx.setFillColor(Color::rgb(0, 1, 0));
            ctx.fillRect({12, 32, 8, 6});
            ctx.endTransparencyLayer();
        }
        ctx.endTransparencyLayer();
        // A user-space point's pixel.
        auto at = [&](double x, double y) {
            const double px = x + c.offset.x, py = y + c.offset.y;
            return ctx.pixel(int(px), c.flipped ? int(py) : 60 - 1 - int(py));
        };
        EXPECT_TRUE(near(at(15, 15), 255, 0, 0, 128)) << c.name << ": " << at(15, 15).description();
        EXPECT_TRUE(near(at(30, 15), 0, 0, 255, 128)) << c.name << ": " << at(30, 15).description();
        EXPECT_TRUE(near(at(42, 35), 0, 0, 255, 128)) << c.name << ": " << at(42, 35).description();
        EXPECT_TRUE(near(at(5, 5), 0, 0, 0, 0)) << c.name;
        if (c.nested) EXPECT_TRUE(near(at(15, 35), 0, 255, 0, 64)) << c.name << ": " << at(15, 35).description();
        else EXPECT_TRUE(near(at(15, 35), 0, 0, 0, 0)) << c.name;
        // Nothing of the layer's drawing shows outside the clip.
        if (c.clip) { EXPECT_TRUE(near(at(c.clip->maxX() + 1, 15), 0, 0, 0, 0)) << c.name; }
    }
}

// A layer with a shadow casts the same shadow as its one shape drawn without a layer, wherever it sits.
TEST(ImageContext, ShadowedLayerMatchesTheShapeDrawnAlone) {
    for (bool bounded : {false, true}) {
        ImageContext alone(90, 70, true), layered(90, 70, true);
        for (ImageContext* ctx : {&alone, &layered}) {
            ctx->translate(20, 10);
            ctx->setShadow(Shadow{{4, -4}, 3, Color::rgb(0, 0, 0, 1)});
            ctx->setFillColor(Color::rgb(1, 1, 1));
        }
        alone.fillRect({10, 10, 20, 20});
        layered.beginTransparencyLayer(bounded ? std::optional<Rect>(Rect{8, 8, 24, 24}) : std::nullopt);
        layered.fillRect({10, 10, 20, 20});
        layered.endTransparencyLayer();
        int differing = 0;
        for (int y = 0; y < 70; ++y)
            for (int x = 0; x < 90; ++x)
                if (!near(layered.pixel(x, y), alone.pixel(x, y).red8(), alone.pixel(x, y).green8(),
                          alone.pixel(x, y).blue8(), alone.pixel(x, y).alpha8(), 8))
                    ++differing;
        EXPECT_EQ(differing, 0) << "bounded " << bounded;
        EXPECT_GT(layered.pixel(52, 42).alpha, 0.3) << "bounded " << bounded;  // the shadow is there
    }
}

// A context over the caller's pixels draws over what is there, within its rows, and leaves the rest of each row.
TEST(ImageContext, DrawsIntoTheCallersPixels) {
    const int w = 20, h = 10, stride = 32;  // pixels per row in memory, more than drawn
    std::vector<uint32_t> memory(size_t(stride) * h, 0xff112233u);
    {
        ImageContext ctx(memory.data(), w, h, size_t(stride) * 4, true);
        EXPECT_TRUE(near(ctx.pixel(3, 3), 0x11, 0x22, 0x33));  // not cleared
        ctx.setFillColor(Color::rgb(1, 0, 0));
        ctx.fillRect({0, 0, 10, 5});
        ctx.setAlpha(0.5);
        ctx.beginTransparencyLayer(Rect{10, 0, 10, 10});
        ctx.setFillColor(Color::rgb(0, 0, 1));
        ctx.fillRect({0, 0, 40, 40});  // reaches past the context: stops at its edge
        ctx.endTransparencyLayer();
    }
    EXPECT_EQ(memory[size_t(2) * stride + 2], 0xffff0000u);
    EXPECT_EQ(memory[size_t(7) * stride + 2], 0xff112233u);
    const uint32_t mixed = memory[size_t(7) * stride + 15];
    EXPECT_NEAR(int(mixed & 0xff), (0x33 + 255) / 2, 2);
    EXPECT_NEAR(int(mixed >> 16 & 0xff), 0x11 / 2, 2);
    for (int y = 0; y < h; ++y)
        for (int x = w; x < stride; ++x)
            EXPECT_EQ(memory[size_t(y) * stride + size_t(x)], 0xff112233u) << x << "," << y;
}

TEST(RecordingContext, KeepsCallsWithTheirState) {
    RecordingContext rec({100, 100});
    rec.saveGState();
    rec.translate(10, 0);
    rec.setFillColor(Color::rgb(1, 0, 0));
    rec.fillRoundedRect({0, 0, 10, 10}, 2);
    rec.restoreGState();
    rec.fillRect({0, 0, 1, 1});
    auto fills = rec.opsOf(RecordingContext::OpKind::fillPath);
    ASSERT_EQ(fills.size(), 2u);
    EXPECT_EQ(fills[0].state.fillColor, Color::rgb(1, 0, 0));
    EXPECT_EQ(fills[0].state.ctm, AffineTransform::translation(10, 0));
    EXPECT_EQ(fills[0].path.boundingBox(), (Rect{0, 0, 10, 10}));
    EXPECT_EQ(fills[1].state.fillColor, Color::black());
    EXPECT_TRUE(fills[1].state.ctm.isIdentity());
    EXPECT_EQ(rec.ops().front().kind, RecordingContext::OpKind::save);
}

TEST(Font, SystemFontIsDejaVuWithStableMetrics) {
    Font f = Font::systemFont(20);
    EXPECT_EQ(f.familyName(), "DejaVu Sans");
    EXPECT_EQ(f.postScriptName(), "DejaVuSans");
    EXPECT_NEAR(f.ascent(), 20 * 0.928, 0.2);
    EXPECT_NEAR(f.descent(), 20 * 0.236, 0.2);
    EXPECT_FALSE(f.isBold());
    Font bold = Font::boldSystemFont(20);
    EXPECT_TRUE(bold.isBold());
    EXPECT_EQ(bold.postScriptName(), "DejaVuSans-Bold");
    // DejaVu's digits share one advance
    Font digits = Font::monospacedDigitSystemFont(20);
    EXPECT_TRUE(digits.hasMonospacedDigits());
    EXPECT_DOUBLE_EQ(digits.advance(u"1111"), digits.advance(u"8888"));
    EXPECT_NEAR(f.advance(u"M"), 20 * 0.8628, 0.05);
    EXPECT_NEAR(f.withSize(40).advance(u"M"), 2 * f.advance(u"M"), 0.05);
}

// A face is resolved once: asking again for the same font (as a label does each time it draws) gives the face
// resolved before, while anything that tells fonts apart (size, matrix, digits, face) gives another.
TEST(Font, TheSameFontAskedAgainIsTheFaceResolvedBefore) {
    const Font first = Font::systemFont(17);
    EXPECT_EQ(&Font::systemFont(17).data(), &first.data());
    EXPECT_EQ(&first.withSize(17).data(), &first.data());
    struct Case {
        const char* name;
        Font font;
    };
    const std::vector<Case> others{{"another size", Font::systemFont(18)},
                                   {"bold", Font::boldSystemFont(17)},
                                   {"monospaced digits", Font::monospacedDigitSystemFont(17)},
                                   {"a matrix", first.withMatrix(AffineTransform::scaling(1, 1.5))}};
    for (const auto& c : others) {
        SCOPED_TRACE(c.name);
        EXPECT_NE(&c.font.data(), &first.data());
        EXPECT_FALSE(c.font == first);
    }
    EXPECT_DOUBLE_EQ(Font::systemFont(17).advance(u"M"), first.advance(u"M"));
}

TEST(Font, LookupByNameAndTraits) {
    auto byFamily = Font::named("dejavu sans", 12);
    ASSERT_TRUE(byFamily);
    EXPECT_EQ(byFamily->familyName(), "DejaVu Sans");
    auto byPostScript = Font::named("DejaVuSans-Bold", 12);
    ASSERT_TRUE(byPostScript);
    EXPECT_TRUE(byPostScript->isBold());
    EXPECT_FALSE(Font::named("No Such Font Anywhere", 12));
    EXPECT_FALSE(Font::named("", 12));

    auto bold = Font::systemFont(12).withSymbolicTraits(Font::boldTrait, Font::boldTrait);
    ASSERT_TRUE(bold);
    EXPECT_TRUE(bold->isBold());
    EXPECT_EQ(bold->pointSize(), 12);
    // A family whose slanted face is called "Oblique" has it as its italic.
    auto oblique = Font::systemFont(12).withSymbolicTraits(Font::italicTrait, Font::italicTrait);
    ASSERT_TRUE(oblique);
    EXPECT_TRUE(oblique->isItalic());
    EXPECT_EQ(oblique->familyName(), "DejaVu Sans");
    EXPECT_TRUE(oblique->matrix().isIdentity());
    // A family with a single face has no bold and no italic copy.
    auto math = Font::named("DejaVu Math TeX Gyre", 12);
    ASSERT_TRUE(math);
    EXPECT_FALSE(math->withSymbolicTraits(Font::italicTrait, Font::italicTrait));
    EXPECT_FALSE(math->withSymbolicTraits(Font::boldTrait, Font::boldTrait));
}

TEST(ImageContext, GlyphsAreDrawnUprightAndStroked) {
    Font font = Font::systemFont(40);
    GlyphRun run{font, {}, {}, u"I"};
    // Glyph ids come from the text layout; here a bar-shaped glyph is found by trying the font's cmap through layout.
    // "I" in DejaVu Sans is glyph 44.
    run.glyphs = {44};
    run.positions = {{0, 0}};
    ImageContext ctx(60, 60, false);
    ctx.setFillColor(Color::rgb(1, 1, 1));
    ctx.drawGlyphs(run, {10, 10});  // baseline 10 px above the bottom edge
    // the bar of the I rises from the baseline (y-up), so the pixel 20 px above the baseline is inked
    EXPECT_GT(ctx.pixel(16, 60 - 30).alpha, 0.9);
    EXPECT_LT(ctx.pixel(16, 60 - 5).alpha, 0.1);  // below the baseline: empty
}

}  // namespace
