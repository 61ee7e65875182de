#pragma once
// A context that draws nothing and keeps every call as an operation, with the state in force at the time, for tests
// to read.
#include "platform/graphics/GraphicsContext.h"

#include <string>
#include <vector>

namespace platform {

class RecordingContext : public GraphicsContext {
public:
    enum class OpKind { save, restore, state, clip, fillPath, strokePath, clearRect, gradient, drawImage, drawGlyphs, beginLayer, endLayer };

    struct Op {
        OpKind kind;
        State state;           // after the call, for state changes; in force, for drawing
        std::string what;      // the state that changed ("ctm", "shadow", "fillColor"...)
        Path path;             // fill, stroke, clip: in user space
        FillRule rule = FillRule::winding;
        Rect rect;             // clearRect, drawImage: user space; drawGlyphs: the run's bounds in user space
        Image image;
        double opacity = 1;
        std::optional<Color> tint;
        GlyphRun glyphs;
        Point origin;          // drawGlyphs: baseline origin in user space
        Gradient gradient;
        Point start, end;

        // Text of a glyph run, in UTF-8.
        std::string text() const;
    };

    explicit RecordingContext(Size size = {1000, 1000}, bool flipped = false) : GraphicsContext(size, flipped) {}

    const std::vector<Op>& ops() const { return ops_; }
    void clear() { ops_.clear(); }
    // Operations of one kind, in order.
    std::vector<Op> opsOf(OpKind kind) const;
    // Texts of all glyph runs, in order (UTF-8).
    std::vector<std::string> texts() const;
    // One line per operation, for failure messages.
    std::string dump() const;

protected:
    void doFillPath(const Path& p, FillRule rule) override;
    void doStrokePath(const Path& p) override;
    void doClearRect(const Rect& r) override;
    void doClip(const Path& p, FillRule rule) override;
    void doGradient(const Gradient& g, Point start, Point end, const std::optional<Rect>& within) override;
    void doDrawBitmap(const Image& image, const Rect& rect, double opacity, const std::optional<Color>& tint) override;
    void doDrawGlyphs(const GlyphRun& run, Point origin) override;
    // beginLayer records the bounds (when given) in `rect`; endLayer records the state the layer composites with.
    void doBeginLayer(const std::optional<Rect>& bounds) override;
    void doEndLayer(const State& atBegin) override;
    void didSave() override;
    void didRestore() override;
    void didChangeState(const char* what) override;

private:
    Op& push(OpKind kind);
    std::vector<Op> ops_;
};

}  // namespace platform
