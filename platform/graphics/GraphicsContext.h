#pragma once
// The drawing context every view, layer and text routine draws into. User space starts y-up with the origin at the
// bottom-left (or y-down from the top-left for a flipped context) and is changed by the current transform (CTM).
// The state (transform, colours, line style, alpha, shadow, clip) is saved and restored as a stack.
//
// Two implementations: RecordingContext keeps every call as a list of operations for tests; ImageContext paints
// real pixels into a bitmap.
#include "platform/graphics/Color.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/Geometry.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/Path.h"

#include <optional>
#include <string>
#include <vector>

namespace platform {

// A shadow: offset in the base space (positive height moves the shadow up on screen), blur radius, colour (black
// at one third opacity when none is given).
struct Shadow {
    Size offset;
    double blurRadius = 0;
    std::optional<Color> color;

    Color effectiveColor() const { return color.value_or(Color{0, 0, 0, 1.0 / 3}); }
    friend bool operator==(const Shadow&, const Shadow&) = default;
};

enum class FillRule { winding, evenOdd };
enum class LineCap { butt, round, square };
enum class LineJoin { miter, round, bevel };
enum class BlendMode { normal, copy, clear, sourceAtop, destinationOut, multiply };
enum class TextDrawingMode { fill, stroke, fillStroke };

// Glyphs of one font, positioned on a baseline. Positions are relative to the run's origin in y-up glyph space;
// `text` is the text the glyphs show (for recordings and diagnostics).
struct GlyphRun {
    Font font;
    std::vector<uint32_t> glyphs;
    std::vector<Point> positions;
    std::u16string text;
    // Bounding box of the glyphs' ink relative to the origin (y up), from the font's metrics.
    Rect typographicBounds() const;
};

struct Gradient {
    std::vector<Color> colors;
    std::vector<double> locations;  // 0...1, one per colour; even spacing when empty
    friend bool operator==(const Gradient&, const Gradient&) = default;
};

class GraphicsContext {
public:
    struct State {
        AffineTransform ctm;
        Color fillColor = Color::black();
        Color strokeColor = Color::black();
        double lineWidth = 1;
        LineCap lineCap = LineCap::butt;
        LineJoin lineJoin = LineJoin::miter;
        std::vector<double> lineDash;
        double alpha = 1;
        BlendMode blendMode = BlendMode::normal;
        std::optional<Shadow> shadow;
        TextDrawingMode textDrawingMode = TextDrawingMode::fill;
        bool shouldAntialias = true;
        // Bounding box of the clip in base space (the whole context when nothing is clipped).
        Rect clipBoundingBox;
        // The CTM holds a mirror that belongs to what is drawn (a mirrored layer), not a flip of the coordinates:
        // pictures drawn here are mirrored with it instead of being set upright again.
        bool mirrored = false;
    };

    virtual ~GraphicsContext() = default;
    GraphicsContext(const GraphicsContext&) = delete;
    GraphicsContext& operator=(const GraphicsContext&) = delete;

    // The bitmap a context draws into, for pictures written straight into it in one conversion and scaling step:
    // premultiplied 32-bit pixels (B, G, R, A in memory order), the transform from user space to its pixels (rows
    // running down) and the clip's bounding box in those pixels. None for contexts without one, and while drawing
    // goes into a transparency layer or through a shadow or partial alpha.
    struct DirectTarget {
        uint8_t* pixels = nullptr;
        int width = 0;
        int height = 0;
        size_t stride = 0;
        AffineTransform userToPixels;
        Rect clip;
    };
    virtual std::optional<DirectTarget> directTarget() { return std::nullopt; }

    // Pixels drawn once and composited again on later paints (a view's kept drawing). A context that takes them
    // tells where user space lands in the pixels of what it draws into (rows running down) and its pixels per unit;
    // none for contexts without pixels (a recording sees every drawing call) and while a shadow or a blending mode
    // other than the normal one is in force.
    struct KeptPixelsTarget {
        AffineTransform userToPixels;
        double scale = 1;
    };
    virtual std::optional<KeptPixelsTarget> keptPixelsTarget() { return std::nullopt; }
    // Composites premultiplied pixels (B, G, R, A in memory order, top row first) with their top-left corner at a
    // pixel of the target keptPixelsTarget() described, source over, at full opacity, within the current clip.
    virtual void drawKeptPixels(const uint32_t* pixels, int pixelsWide, int pixelsHigh, size_t bytesPerRow, int x,
                                int y) {}

    // The size of the drawing surface in base-space units, and whether base space is y-down.
    Size size() const { return size_; }
    bool isFlipped() const { return flipped_; }
    // See State::mirrored; kept and restored with the graphics state.
    bool isMirrored() const { return state().mirrored; }
    void setMirrored(bool on) { mutableState().mirrored = on; }
    const State& state() const { return states_.back(); }
    const AffineTransform& ctm() const { return state().ctm; }

    void saveGState();
    void restoreGState();  // an unbalanced restore is ignored
    int stateDepth() const { return int(states_.size()) - 1; }

    void translate(double x, double y);
    void scale(double sx, double sy);
    void rotate(double radians);
    void concat(const AffineTransform& t);

    void setFillColor(const Color& c);
    void setStrokeColor(const Color& c);
    void setLineWidth(double w);
    void setLineCap(LineCap cap);
    void setLineJoin(LineJoin join);
    void setLineDash(std::vector<double> lengths);
    void setAlpha(double a);
    void setBlendMode(BlendMode mode);
    void setShadow(std::optional<Shadow> shadow);
    void setTextDrawingMode(TextDrawingMode mode);
    void setShouldAntialias(bool on);

    void clipToRect(const Rect& r);
    void clipToPath(const Path& p, FillRule rule = FillRule::winding);

    void fillRect(const Rect& r);
    void strokeRect(const Rect& r);
    void clearRect(const Rect& r);
    void fillPath(const Path& p, FillRule rule = FillRule::winding);
    void strokePath(const Path& p);
    void fillRoundedRect(const Rect& r, double radius) { fillPath(Path::roundedRect(r, radius, radius)); }
    void fillEllipse(const Rect& r) { fillPath(Path::ellipse(r)); }
    // A line segment stroked with the current stroke colour and width.
    void strokeLine(Point from, Point to);
    // Fills the current clip (limited to `within` when given) with a gradient along start → end.
    void drawLinearGradient(const Gradient& g, Point start, Point end, std::optional<Rect> within = std::nullopt);

    // Draws an image scaled into a rectangle, with an extra opacity, tinted (every opaque pixel painted in the
    // tint colour, keeping its alpha) when a tint is given. Bitmaps are drawn upright whatever the flip.
    void drawImage(const Image& image, const Rect& rect, double opacity = 1, std::optional<Color> tint = std::nullopt);
    // Glyphs at an origin on the baseline in user space, painted by the text drawing mode: filled with the fill
    // colour, stroked with the stroke colour and line width, or both (fill first).
    void drawGlyphs(const GlyphRun& run, Point origin);

    // Drawing between begin and end goes to a layer of its own, which is then composited as one picture with the
    // alpha, shadow and blend mode in force at the begin (inside the layer they start from none). `bounds` (user
    // space) limits the layer when given. Layers nest; an end without a begin is ignored.
    void beginTransparencyLayer(std::optional<Rect> bounds = std::nullopt);
    void endTransparencyLayer();

protected:
    GraphicsContext(Size size, bool flipped);

    // Drawing primitives of an implementation; `state()` holds everything else they need.
    virtual void doFillPath(const Path& p, FillRule rule) = 0;
    virtual void doStrokePath(const Path& p) = 0;
    virtual void doClearRect(const Rect& r) = 0;
    virtual void doClip(const Path& p, FillRule rule) = 0;
    virtual void doGradient(const Gradient& g, Point start, Point end, const std::optional<Rect>& within) = 0;
    virtual void doDrawBitmap(const Image& image, const Rect& rect, double opacity, const std::optional<Color>& tint) = 0;
    virtual void doDrawGlyphs(const GlyphRun& run, Point origin) = 0;
    virtual void doBeginLayer(const std::optional<Rect>& bounds) = 0;
    virtual void doEndLayer(const State& atBegin) = 0;
    // Hooks for implementations that keep their own state (a painter) or a record.
    virtual void didSave() {}
    virtual void didRestore() {}
    virtual void didChangeState(const char* what) {}
    // Drawing of an on-demand image: by default the handler draws into this context.
    virtual void drawDrawnImage(const Image& image, const Rect& rect, double opacity, const std::optional<Color>& tint);

    State& mutableState() { return states_.back(); }

private:
    Size size_;
    bool flipped_;
    std::vector<State> states_;
    struct LayerMark {
        State atBegin;
        size_t depth;  // states_.size() inside the layer
    };
    std::vector<LayerMark> layers_;
};

}  // namespace platform
