#pragma once
// A context that paints into a bitmap (QPainter on a QImage inside). Base space is y-up with the origin at the
// bottom-left, or y-down from the top-left when flipped; one unit is `scale` pixels.
#include "platform/graphics/GraphicsContext.h"

#include <functional>
#include <memory>

namespace platform {

class ImageContext : public GraphicsContext {
public:
    ImageContext(int pixelsWide, int pixelsHigh, bool flipped = false, double scale = 1);
    // Starts filled with a colour instead of clear.
    ImageContext(int pixelsWide, int pixelsHigh, bool flipped, double scale, const Color& fill);
    // Paints into pixels the caller owns (premultiplied 32-bit ARGB, top row first), which outlive the context; they
    // are drawn over as they are (nothing is cleared).
    ImageContext(uint32_t* pixels, int pixelsWide, int pixelsHigh, size_t bytesPerRow, bool flipped = false,
                 double scale = 1);
    ~ImageContext() override;

    int pixelsWide() const;
    int pixelsHigh() const;
    // A copy of the pixels drawn so far.
    Image makeImage() const;
    // The pixels drawn so far, without a copy, for the length of the call: premultiplied 32-bit ARGB, top row first.
    void readPixels(const std::function<void(const uint32_t* pixels, int pixelsWide, int pixelsHigh,
                                             size_t bytesPerRow)>& reader) const;
    // Unpremultiplied colour of one pixel, (0, 0) the top-left pixel whatever the flip.
    Color pixel(int x, int y) const;
    // Fills every pixel (ignores clip and transform).
    void fillAll(const Color& c);
    std::optional<DirectTarget> directTarget() override;
    std::optional<KeptPixelsTarget> keptPixelsTarget() override;
    void drawKeptPixels(const uint32_t* pixels, int pixelsWide, int pixelsHigh, size_t bytesPerRow, int x,
                        int y) override;

    struct Impl;

protected:
    void doFillPath(const Path& p, FillRule rule) override;
    void doStrokePath(const Path& p) override;
    void doClearRect(const Rect& r) override;
    void doClip(const Path& p, FillRule rule) override;
    void doGradient(const Gradient& g, Point start, Point end, const std::optional<Rect>& within) override;
    void doDrawBitmap(const Image& image, const Rect& rect, double opacity, const std::optional<Color>& tint) override;
    void doDrawGlyphs(const GlyphRun& run, Point origin) override;
    void doBeginLayer(const std::optional<Rect>& bounds) override;
    void doEndLayer(const State& atBegin) override;
    void didSave() override;
    void didRestore() override;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform
