// The player view's artwork, drawn in code: button templates (black shapes on a clear 16-point square), the
// traffic lights with their state parts, the placards, the AirPlay symbol, the document icon, the application icon
// and the playhead. The same drawings are rendered at 1× and 2× into resources/images by window_view_artwork.
#include "application/window/view/PlayerViewArtwork.h"

#include <cmath>
#include <mutex>

#include "application/window/view/PlayerViewInternal.h"
#include "platform/appkit/ImageRegistry.h"
#include "platform/graphics/GraphicsContext.h"
#include "platform/graphics/ImageContext.h"

namespace tavren {

using namespace platform;

namespace {

using Drawer = std::function<void(GraphicsContext&, const Rect&)>;

// Sets every pen attribute before drawing, so nothing an earlier shape left behind shows through.
// There is no save and restore: the colour, width and round joins stay set afterwards. Round caps
// reach half the width past the end points, 0.7 points at the default 1.4, so end points need that
// much room inside the square.
void stroke(GraphicsContext& c, const Path& p, double width = 1.4, Color color = Color::black()) {
    c.setStrokeColor(color);
    c.setLineWidth(width);
    c.setLineCap(LineCap::round);
    c.setLineJoin(LineJoin::round);
    c.strokePath(p);
}

void line(GraphicsContext& c, Point a, Point b, double width = 1.4, Color color = Color::black()) {
    Path p;
    p.moveTo(a);
    p.lineTo(b);
    stroke(c, p, width, color);
}

// Fills in black and leaves the fill colour black, so a caller that wants another colour for a
// later fill must set it after this call. The corner order is free, since the path is closed and
// filled.
void triangle(GraphicsContext& c, Point a, Point b, Point d) {
    Path p;
    p.moveTo(a);
    p.lineTo(b);
    p.lineTo(d);
    p.close();
    c.setFillColor(Color::black());
    c.fillPath(p);
}

void fillRect(GraphicsContext& c, Rect r) {
    c.setFillColor(Color::black());
    c.fillRect(r);
}

// ---- templates (16 × 16)

void drawMedia(GraphicsContext& c, const Rect&) {
    Path film = Path::roundedRect({2, 3, 12, 10}, 1.5, 1.5);
    stroke(c, film, 1.3);
    // Perforations in mirrored columns: the left one starts 1.2 points inside the film (3.2
    // against 2) and the right one ends 1.2 inside it (12.8 against 14).
    for (double y : {4.5, 7.5, 10.5}) {
        fillRect(c, {3.2, y, 1.4, 1.2});
        fillRect(c, {11.4, y, 1.4, 1.2});
    }
    triangle(c, {6.5, 5.5}, {6.5, 10.5}, {10, 8});
}

void drawPlaylist(GraphicsContext& c, const Rect&) {
    for (double y : {4.0, 8.0, 12.0}) {
        // The offset of 0.8 is half the bullet's side, which centres it on its line: at y = 4 it
        // covers 3.2 to 4.8.
        fillRect(c, {2, y - 0.8, 1.6, 1.6});
        line(c, {5.5, y}, {14, y}, 1.4);
    }
}

void drawShuffle(GraphicsContext& c, const Rect&) {
    Path a, b;
    a.moveTo({2, 4});
    // The two curves mirror each other about y = 8 and so cross in the middle. They stop at x = 13
    // while the arrowheads start at x = 12; that one-point overlap keeps a gap from showing at the
    // joint.
    a.curveTo({7, 4}, {8, 12}, {13, 12});
    b.moveTo({2, 12});
    b.curveTo({7, 12}, {8, 4}, {13, 4});
    stroke(c, a, 1.3);
    stroke(c, b, 1.3);
    triangle(c, {15, 12}, {12, 14.2}, {12, 9.8});
    triangle(c, {15, 4}, {12, 6.2}, {12, 1.8});
}

void drawSeek(GraphicsContext& c, bool forward) {
    // The sign d mirrors the drawing about x = 8. Forward runs 2 to 8 and 8 to 14; backward runs
    // 14 to 8 and 8 to 2.
    double d = forward ? 1 : -1;
    double x0 = forward ? 2 : 14;
    triangle(c, {x0, 3.5}, {x0, 12.5}, {x0 + d * 6, 8});
    triangle(c, {x0 + d * 6, 3.5}, {x0 + d * 6, 12.5}, {x0 + d * 12, 8});
}

void drawStep(GraphicsContext& c, bool forward) {
    double x0 = forward ? 3 : 13, d = forward ? 1 : -1;
    triangle(c, {x0, 3.5}, {x0, 12.5}, {x0 + d * 7, 8});
    // A rectangle is placed by its left edge, so the sign d cannot mirror it and both positions
    // are written out. The forward triangle ends at 10 with the bar at 11 to 13; the backward one
    // ends at 6 with the bar at 3 to 5, which gives the same one-point gap.
    double bar = forward ? 11 : 3;
    fillRect(c, {bar, 3.5, 2, 9});
}

void drawGoto(GraphicsContext& c, const Rect&) {
    Path clock = Path::ellipse({2, 2, 12, 12});
    stroke(c, clock, 1.3);
    line(c, {8, 8}, {8, 11.5}, 1.3);
    line(c, {8, 8}, {10.5, 6.5}, 1.3);
}

void drawRangeRepeat(GraphicsContext& c, const Rect&) {
    line(c, {3, 3}, {3, 13}, 1.4);
    line(c, {13, 3}, {13, 13}, 1.4);
    // Both tips point outward, at the bars, and the bases stand one point apart (7.5 and 8.5)
    // around the centre.
    triangle(c, {5, 8}, {7.5, 10}, {7.5, 6});
    triangle(c, {11, 8}, {8.5, 10}, {8.5, 6});
}

void drawPIP(GraphicsContext& c, const Rect&) {
    stroke(c, Path::roundedRect({1.5, 2.5, 13, 11}, 1.5, 1.5), 1.3);
    c.setFillColor(Color::black());
    c.fillPath(Path::roundedRect({8, 4, 5, 4}, 0.8, 0.8));
}

// Draws each inner list as one open polyline. A list must hold at least one point, because the
// first is read without a check; a letter that needs the pen lifted is passed as several lists, as
// H is with three.
void drawLetters(GraphicsContext& c, const std::vector<std::vector<Point>>& strokes) {
    for (const auto& s : strokes) {
        Path p;
        p.moveTo(s[0]);
        for (size_t i = 1; i < s.size(); ++i) p.lineTo(s[i]);
        stroke(c, p, 1.3);
    }
}

void drawHDR(GraphicsContext& c, const Rect&) {
    stroke(c, Path::roundedRect({0.8, 3, 14.4, 10}, 2, 2), 1.1);
    // H, D, R in small strokes.
    drawLetters(c, {{{3, 5}, {3, 11}}, {{5.2, 5}, {5.2, 11}}, {{3, 8}, {5.2, 8}}});
    Path d;
    // The curve ends where the stem began, so the outline meets without close(). With both control
    // points at x = 9.6 the bowl reaches 7 + 0.75 × 2.6 = 8.95, clear of the next letter at 10.8.
    d.moveTo({7, 5});
    d.lineTo({7, 11});
    d.curveTo({9.6, 11}, {9.6, 5}, {7, 5});
    stroke(c, d, 1.1);
    // One unbroken stroke: up the stem, around the bowl, back to the stem at 8.2, then down the
    // leg to the baseline.
    drawLetters(c, {{{10.8, 5}, {10.8, 11}, {12.8, 11}, {12.8, 8.2}, {10.8, 8.2}, {13, 5}}});
}

// A speech bubble holding two lines of text.
void drawSubtitle(GraphicsContext& c, const Rect&) {
    stroke(c, Path::roundedRect({1.2, 4.6, 13.6, 9.4}, 2.5, 2.5), 1.3);
    // The tail's base lies at y = 5.2, above the bubble's lower edge at 4.6, so the two shapes
    // overlap and read as one.
    triangle(c, {3.4, 5.2}, {2.4, 1.2}, {7.2, 5.2});
    fillRect(c, {4, 10, 8, 1.4});
    fillRect(c, {4, 7.1, 5.6, 1.4});
}

void drawDolbyVision(GraphicsContext& c, const Rect&) {
    c.setFillColor(Color::black());
    Path left, right;
    left.addRoundedRect({1, 3, 6.5, 10}, 1, 1);
    right.addRoundedRect({8.5, 3, 6.5, 10}, 1, 1);
    stroke(c, left, 1.2);
    stroke(c, right, 1.2);
    // The black fill set at the top still holds here, because stroke() changes the stroke colour
    // and leaves the fill alone.
    c.fillEllipse({4, 5, 5.5, 6});
    c.fillEllipse({6.5, 5, 5.5, 6});
}

void drawRepeat(GraphicsContext& c, bool one) {
    Path loop = Path::roundedRect({2, 4, 12, 8}, 3, 3);
    stroke(c, loop, 1.3);
    // The arrowhead sits on the loop's upper edge, y = 4 + 8 = 12, so a change to the loop's
    // rectangle has to move it too.
    triangle(c, {9.5, 12}, {7, 14.2}, {7, 9.8});
    // The upright bar is the sole difference between the two modes. It is 1.4 wide from 7.3, which
    // centres it on x = 8.
    if (one) {
        c.setFillColor(Color::black());
        fillRect(c, {7.3, 6, 1.4, 4.2});
    }
}

void drawPlay(GraphicsContext& c, const Rect&) { triangle(c, {4, 2.5}, {4, 13.5}, {13.5, 8}); }

void drawPause(GraphicsContext& c, const Rect&) {
    c.setFillColor(Color::black());
    c.fillPath(Path::roundedRect({3.5, 2.5, 3, 11}, 0.6, 0.6));
    c.fillPath(Path::roundedRect({9.5, 2.5, 3, 11}, 0.6, 0.6));
}

void drawFillScreen(GraphicsContext& c, bool wide, bool on) {
    Rect frame = wide ? Rect{1, 4, 14, 8} : Rect{3, 2, 10, 12};
    stroke(c, Path::roundedRect(frame, 1.2, 1.2), 1.2);
    // What is left inside the frame carries the state: 9 × 3 points when wide, 5 × 7 when narrow.
    // It is filled when on and crossed by its two midlines when off.
    Rect inner = frame.insetBy(2.5, 2.5);
    if (on) {
        c.setFillColor(Color::black());
        c.fillRect(inner);
    } else {
        line(c, {inner.minX(), inner.midY()}, {inner.maxX(), inner.midY()}, 1.1);
        line(c, {inner.midX(), inner.minY()}, {inner.midX(), inner.maxY()}, 1.1);
    }
}

// The body shared by both mute pictures. It ends at x = 8.5, and the callers draw their cross or
// waves in the space to the right of that.
void drawSpeaker(GraphicsContext& c) {
    Path body;
    body.moveTo({1.5, 6});
    body.lineTo({4.5, 6});
    body.lineTo({8.5, 2.5});
    body.lineTo({8.5, 13.5});
    body.lineTo({4.5, 10});
    body.lineTo({1.5, 10});
    body.close();
    c.setFillColor(Color::black());
    c.fillPath(body);
}

void drawMuteOn(GraphicsContext& c, const Rect&) {
    drawSpeaker(c);
    line(c, {10.5, 5.5}, {14.5, 10.5}, 1.3);
    line(c, {10.5, 10.5}, {14.5, 5.5}, 1.3);
}

void drawMuteOff(GraphicsContext& c, const Rect&) {
    drawSpeaker(c);
    Path w1, w2;
    // Both waves are centred on the mouth of the speaker and open about 46 degrees (0.8 radians)
    // to either side of the horizontal. Radii 3 and 5.5 put their crests at x = 11.5 and x = 14.
    w1.addArc({8.5, 8}, 3, -0.8, 0.8, false);
    w2.addArc({8.5, 8}, 5.5, -0.8, 0.8, false);
    stroke(c, w1, 1.3);
    stroke(c, w2, 1.3);
}

void drawTopmost(GraphicsContext& c, const Rect&) {
    // A pin.
    c.setFillColor(Color::black());
    c.fillPath(Path::roundedRect({5, 8, 6, 5.5}, 1, 1));
    fillRect(c, {3.5, 7, 9, 1.6});
    line(c, {8, 7}, {8, 2}, 1.3);
}

void drawClose(GraphicsContext& c, const Rect&) {
    line(c, {4, 4}, {12, 12}, 1.6);
    line(c, {4, 12}, {12, 4}, 1.6);
}

// ---- traffic lights (14 × 16: a 12-point light centred)

struct Light {
    // The fill is opaque; rim and glyph are translucent black, so they darken whichever fill lies
    // beneath and need no variant per colour.
    Color fill, rim, glyph;
};

// Bases other than "close" and "miniaturize" fall through to green, which is how zoom and the two
// full screen buttons come to share it. State 'P' scales the components by 0.75, taking a red of
// 255 to about 191; 'N' and 'R' have the same fill.
Light lightColors(const std::string& base, char state) {
    Color red = Color::rgb8(255, 95, 87), yellow = Color::rgb8(254, 188, 46), green = Color::rgb8(40, 200, 64);
    Color fill = base == "close" ? red : base == "miniaturize" ? yellow : green;
    if (state == 'P') fill = Color::rgb(fill.red * 0.75, fill.green * 0.75, fill.blue * 0.75);
    return {fill, Color::white(0, 0.2), Color::white(0, 0.55)};
}

void drawTrafficLight(GraphicsContext& c, const std::string& base, char state) {
    Light l = lightColors(base, state);
    Rect circle{1, 2, 12, 12};
    c.setFillColor(l.fill);
    c.fillEllipse(circle);
    c.setStrokeColor(l.rim);
    c.setLineWidth(0.5);
    // The inset is half the 0.5 line width, so the outer edge of the rim falls on the edge of the
    // filled circle and does not widen the light.
    c.strokePath(Path::ellipse(circle.insetBy(0.25, 0.25)));
    if (state == 'N') return;
    // The glyphs show while the pointer is over the group and while pressed.
    Point m{7, 8};
    if (base == "close") {
        line(c, {m.x - 2.5, m.y - 2.5}, {m.x + 2.5, m.y + 2.5}, 1.2, l.glyph);
        line(c, {m.x - 2.5, m.y + 2.5}, {m.x + 2.5, m.y - 2.5}, 1.2, l.glyph);
    } else if (base == "miniaturize") {
        line(c, {m.x - 3, m.y}, {m.x + 3, m.y}, 1.3, l.glyph);
    } else if (base == "zoom") {
        // The same stroke as the miniaturize glyph; the upright one below turns it into a plus.
        line(c, {m.x - 3, m.y}, {m.x + 3, m.y}, 1.3, l.glyph);
        line(c, {m.x, m.y - 3}, {m.x, m.y + 3}, 1.3, l.glyph);
    } else {
        bool enter = base == "enterFullScreen";
        c.setFillColor(l.glyph);
        Path a, b;
        double s = enter ? 1 : -1;
        Point p1{m.x - 3.2, m.y + 3.2}, p2{m.x + 3.2, m.y - 3.2};
        if (!enter) std::swap(p1, p2);
        a.moveTo(p1);
        a.lineTo({p1.x + s * 4.2 * (enter ? 1 : 1), p1.y});
        a.lineTo({p1.x, p1.y - s * 4.2});
        a.close();
        b.moveTo(p2);
        b.lineTo({p2.x - s * 4.2, p2.y});
        b.lineTo({p2.x, p2.y + s * 4.2});
        b.close();
        c.fillPath(a);
        c.fillPath(b);
    }
}

// Uses the same circle and rim as drawTrafficLight, so a light does not shift or change size when
// this picture replaces it. The rim is translucent white in the dark variant and translucent black
// in the light one.
void drawTrafficLightOff(GraphicsContext& c, bool dark) {
    Rect circle{1, 2, 12, 12};
    c.setFillColor(dark ? Color::white(0.35) : Color::white(0.82));
    c.fillEllipse(circle);
    c.setStrokeColor(dark ? Color::white(1, 0.15) : Color::white(0, 0.15));
    c.setLineWidth(0.5);
    c.strokePath(Path::ellipse(circle.insetBy(0.25, 0.25)));
}

// ---- larger pictures

void drawAirPlaySymbol(GraphicsContext& c, const Rect& b) {
    // A screen with a triangle rising into its lower edge (drawn in white; the placard tints it).
    double w = b.width(), h = b.height();
    // All positions are fractions of the width and height, and the origin of the bounds is not
    // added, so the bounds must start at zero. At 86 × 58 the line is 4.3 points wide; the floor
    // of 2 matters below a width of 40.
    Rect screen{w * 0.06, h * 0.28, w * 0.88, h * 0.66};
    c.setStrokeColor(Color::whiteColor());
    c.setLineWidth(std::max(2.0, w * 0.05));
    c.setLineJoin(LineJoin::round);
    Path frame;
    // The outline is left open: it starts at 0.32 and ends at 0.68 of the width on the lower edge.
    // At 86 points that leaves a gap from about 27.5 to 58.5 for the triangle.
    frame.moveTo({w * 0.32, screen.minY()});
    frame.lineTo({screen.minX(), screen.minY()});
    frame.lineTo({screen.minX(), screen.maxY()});
    frame.lineTo({screen.maxX(), screen.maxY()});
    frame.lineTo({screen.maxX(), screen.minY()});
    frame.lineTo({w * 0.68, screen.minY()});
    c.strokePath(frame);
    Path tri;
    tri.moveTo({w * 0.5, h * 0.46});
    tri.lineTo({w * 0.76, h * 0.04});
    tri.lineTo({w * 0.24, h * 0.04});
    tri.close();
    c.setFillColor(Color::whiteColor());
    c.fillPath(tri);
}

void drawPIPPlacard(GraphicsContext& c, const Rect& b) {
    // Two screens: the big one in outline, the small one filled in its lower right.
    c.setStrokeColor(Color::white(0.55));
    c.setLineWidth(4);
    c.strokePath(Path::roundedRect(b.insetBy(6, 6), 8, 8));
    c.setFillColor(Color::white(0.55));
    // At 160 × 100 this spans x 83.2 to 140.8 and y 16 to 50, well inside the outline. Like the
    // AirPlay symbol it counts on bounds that start at zero.
    Rect small{b.width() * 0.52, b.height() * 0.16, b.width() * 0.36, b.height() * 0.34};
    c.fillPath(Path::roundedRect(small, 5, 5));
}

void drawDocumentIcon(GraphicsContext& c, const Rect&) {
    Path page;
    page.moveTo({3, 1});
    page.lineTo({13, 1});
    page.lineTo({13, 11});
    page.lineTo({9, 15});
    page.lineTo({3, 15});
    page.close();
    c.setFillColor(Color::white(0.96));
    c.fillPath(page);
    c.setStrokeColor(Color::white(0.45));
    c.setLineWidth(0.8);
    c.strokePath(page);
    // Has to follow the page, which would otherwise cover it. triangle() brings its own black and
    // ignores the greys set above.
    triangle(c, {6.5, 5}, {6.5, 10}, {10.5, 7.5});
}

void drawAppIcon(GraphicsContext& c, const Rect& b) {
    Rect r = b.insetBy(8, 8);
    Gradient g{{Color::rgb8(64, 156, 255), Color::rgb8(28, 76, 196)}, {}};
    // A clip can only be narrowed, so the rounded clip for the gradient is confined to this save
    // and restore, and the triangle afterwards is drawn without it.
    c.saveGState();
    c.clipToPath(Path::roundedRect(r, 24, 24));
    c.drawLinearGradient(g, {r.midX(), r.maxY()}, {r.midX(), r.minY()});
    c.restoreGState();
    Path play;
    // The corners average (0.38 + 0.38 + 0.76) / 3, about 0.507 of the width, so the triangle
    // looks centred although its box is not.
    play.moveTo({r.minX() + r.width() * 0.38, r.minY() + r.height() * 0.26});
    play.lineTo({r.minX() + r.width() * 0.38, r.minY() + r.height() * 0.74});
    play.lineTo({r.minX() + r.width() * 0.76, r.minY() + r.height() * 0.5});
    play.close();
    c.setFillColor(Color::whiteColor());
    c.fillPath(play);
}

void drawPlayhead(GraphicsContext& c, const Rect& b) {
    c.setFillColor(Color::black());
    c.fillPath(Path::roundedRect({b.midX() - 1.5, 0, 3, b.height()}, 1.5, 1.5));
}

// The name serves as both registry key and file name, so it must be unique. The size is in points;
// the drawer is handed a rectangle of that size at the origin.
struct Art {
    std::string name;
    Size size;
    Drawer draw;
};

// The one table behind the name list, the registration and the rendering, so a picture added here
// reaches all three. It is built on the first call, and C++ makes that initialisation safe across
// threads.
const std::vector<Art>& artwork() {
    static const std::vector<Art> list = [] {
        std::vector<Art> a;
        Size t{16, 16};
        auto add = [&](std::string name, Size size, Drawer d) { a.push_back({std::move(name), size, std::move(d)}); };
        add("media_Template", t, drawMedia);
        add("playlist_Template", t, drawPlaylist);
        add("shuffle_Template", t, drawShuffle);
        add("seekBackward_Template", t, [](GraphicsContext& c, const Rect&) { drawSeek(c, false); });
        add("seekForward_Template", t, [](GraphicsContext& c, const Rect&) { drawSeek(c, true); });
        add("stepBackward_Template", t, [](GraphicsContext& c, const Rect&) { drawStep(c, false); });
        add("stepForward_Template", t, [](GraphicsContext& c, const Rect&) { drawStep(c, true); });
        add("goto_Template", t, drawGoto);
        add("rangeRepeat_Template", t, drawRangeRepeat);
        add("pip_Template", t, drawPIP);
        add("hdr_Template", t, drawHDR);
        add("subtitle_Template", t, drawSubtitle);
        add("dolbyVision_Template", t, drawDolbyVision);
        add("repeatModeOne_Template", t, [](GraphicsContext& c, const Rect&) { drawRepeat(c, true); });
        add("repeatModeAll_Template", t, [](GraphicsContext& c, const Rect&) { drawRepeat(c, false); });
        add("play_Template", t, drawPlay);
        add("pause_Template", t, drawPause);
        // Yields four names, such as fillScreenWideOn_Template and fillScreenNarrowOff_Template.
        // The flags are captured by value because the drawers run long after the loops have ended.
        for (bool wide : {true, false})
            for (bool on : {true, false})
                add(std::string("fillScreen") + (wide ? "Wide" : "Narrow") + (on ? "On" : "Off") + "_Template", t,
                    [wide, on](GraphicsContext& c, const Rect&) { drawFillScreen(c, wide, on); });
        add("muteOn_Template", t, drawMuteOn);
        add("muteOff_Template", t, drawMuteOff);
        add("topmost_Template", t, drawTopmost);
        add("close_Template", t, drawClose);
        // Five bases with three states each make fifteen pictures, such as close_N and zoom_P. The
        // letter in the name is the state passed to the drawer.
        for (const char* base : {"close", "miniaturize", "enterFullScreen", "exitFullScreen", "zoom"})
            for (char state : {'N', 'R', 'P'})
                add(std::string(base) + "_" + state, {14, 16}, [base = std::string(base), state](GraphicsContext& c,
                                                                                                  const Rect&) {
                    drawTrafficLight(c, base, state);
                });
        add("trafficLightOff_light_X", {14, 16}, [](GraphicsContext& c, const Rect&) { drawTrafficLightOff(c, false); });
        add("trafficLightOff_dark_X", {14, 16}, [](GraphicsContext& c, const Rect&) { drawTrafficLightOff(c, true); });
        add("airplayvideo", {86, 58}, drawAirPlaySymbol);
        add("pip_placard", {160, 100}, drawPIPPlacard);
        add("documentIcon", t, drawDocumentIcon);
        add("AppIcon", {128, 128}, drawAppIcon);
        add("TouchBarPlayheadTemplate", {6, 30}, drawPlayhead);
        return a;
    }();
    return list;
}

}  // namespace

std::vector<std::string> playerViewArtworkNames() {
    std::vector<std::string> names;
    for (const auto& a : artwork()) names.push_back(a.name);
    return names;
}

// Later calls return without work, so any caller may ask for the artwork first. What exists is
// tested during that single pass and not again.
void registerPlayerViewArtwork() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The rendered files in resources/images are used when the resources are there; the drawings stand in for
        // any that are missing.
        for (const auto& a : artwork())
            if (!ImageRegistry::exists(a.name)) ImageRegistry::registerDrawn(a.name, a.size, a.draw);
    });
}

bool renderPlayerViewArtwork(const std::filesystem::path& folder) {
    std::error_code ec;
    // The error code is not looked at: a folder that could not be made shows up below, when the
    // first file fails to write.
    std::filesystem::create_directories(folder, ec);
    for (const auto& a : artwork()) {
        for (int scale : {1, 2}) {
            // The context is sized in pixels while the drawer still works in points: the AirPlay
            // symbol at 2× gets 172 × 116 pixels and bounds of 86 × 58. Rounding keeps a
            // fractional size from being cut short by the cast.
            int w = static_cast<int>(std::lround(a.size.width * scale));
            int h = static_cast<int>(std::lround(a.size.height * scale));
            ImageContext context(w, h, false, scale);
            a.draw(context, {0, 0, a.size.width, a.size.height});
            auto file = folder / (a.name + (scale == 2 ? "@2x.png" : ".png"));
            // Stops at the first failure and leaves the pictures already written in the folder.
            if (!context.makeImage().writePNG(file)) return false;
        }
    }
    return true;
}

}  // namespace tavren
