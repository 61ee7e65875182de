#pragma once
// Line layout and drawing of attributed text, in the manner of a text frame: the text is broken into lines that
// fit a rectangle's width, line origins are measured from the rectangle's bottom-left in y-up space (the first line
// at the top), and drawing puts the glyphs upright in a y-up user space.
#include "platform/foundation/AttributedString.h"
#include "platform/graphics/GraphicsContext.h"
#include "platform/graphics/TextAttributes.h"

#include <vector>

namespace platform {

struct LaidOutLine {
    TextRange range;                 // characters of the line, its terminator included
    Point origin;                    // baseline start, relative to the frame rectangle's origin, y up
    double ascent = 0, descent = 0, leading = 0;
    double typographicWidth = 0;     // with trailing white space
    double trailingWhitespaceWidth = 0;
};

class TextFrame {
public:
    // Lays out the whole text in the rectangle; lines that do not fit its height are left out.
    static TextFrame make(const AttributedString& text, const Rect& rect);
    // The same, with the lines broken at another width than the rectangle's (they are still aligned in the
    // rectangle): text measured at a width and drawn in a rectangle as wide as its widest line breaks where it was
    // measured. A glyph's overhang past its advance counts against the width a line may take, so the lines laid out
    // again at their own width may break sooner.
    static TextFrame make(const AttributedString& text, const Rect& rect, double breakWidth);
    // One line without a width limit (the text's own line breaks still end it; the rest is left out).
    static TextFrame makeLine(const AttributedString& text);

    const std::vector<LaidOutLine>& lines() const;
    const Rect& rect() const;
    // Draws the lines into the context: fill, stroke, per-run shadow, underline, strike-through, ruby.
    void draw(GraphicsContext& context) const;
    // Moves the frame rectangle (lines keep their origins relative to it).
    void setOrigin(Point origin);

    struct Impl;
    ~TextFrame();
    TextFrame(TextFrame&&) noexcept;
    TextFrame& operator=(TextFrame&&) noexcept;

private:
    explicit TextFrame(std::unique_ptr<Impl> impl);
    void drawLines(GraphicsContext& context) const;
    std::unique_ptr<Impl> impl_;
};

// The size a text takes on one line per paragraph, and drawing it with its first baseline at a point.
Size measureText(const AttributedString& text);
void drawText(GraphicsContext& context, const AttributedString& text, Point baselineOrigin);

}  // namespace platform
