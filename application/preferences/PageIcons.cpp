/*
 * Draws one toolbar icon for each preferences page as vector shapes. preferencesPageIcon gets the
 * page's drawing function from drawerOf and gives it to an image whose handler maps the 24 by 24
 * grid onto the rectangle it is asked to fill. Each drawing function sets colours and line style
 * through pen before it draws and leaves them set, so the handler saves and restores the graphics
 * state around it. The shapes are laid out with y growing upwards: the folder's tab and the
 * document's folded corner have the larger y values.
 */
#include "application/preferences/PageIcons.h"

#include <cmath>
#include <string>

#include "platform/graphics/GraphicsContext.h"
#include "platform/graphics/Path.h"

namespace tavren {

using platform::Color;
using platform::FillRule;
using platform::GraphicsContext;
using platform::Image;
using platform::LineCap;
using platform::LineJoin;
using platform::Path;
using platform::Point;
using platform::Rect;

namespace {

constexpr double kSide = 24;

// Round caps add half the line width beyond each end of a line, so an end near the edge of the
// grid has to leave that much room.
void pen(GraphicsContext& c, double width) {
    c.setStrokeColor(Color::black());
    c.setFillColor(Color::black());
    c.setLineWidth(width);
    c.setLineCap(LineCap::round);
    c.setLineJoin(LineJoin::round);
}

// The first point starts the outline and closing it adds the last edge, so callers do not repeat
// the first point.
Path polygon(std::initializer_list<Point> points) {
    Path p;
    bool first = true;
    for (const auto& point : points) {
        if (first) p.moveTo(point);
        else p.lineTo(point);
        first = false;
    }
    p.close();
    return p;
}

void gear(GraphicsContext& c) {
    pen(c, 3.2);
    const Point o{12, 12};
    // Teeth stand at 22.5° and every 45° from there, from radius 6 to 10. With the cap's 1.6 they
    // reach in to 4.4, clear of the hole of radius 3, and out to 11.6, within the grid's 12.
    for (int i = 0; i < 8; ++i) {
        const double a = i * M_PI / 4 + M_PI / 8;
        c.strokeLine({o.x + std::cos(a) * 6, o.y + std::sin(a) * 6}, {o.x + std::cos(a) * 10, o.y + std::sin(a) * 10});
    }
    Path ring;
    ring.addEllipse({o.x - 7.5, o.y - 7.5, 15, 15});
    ring.addEllipse({o.x - 3, o.y - 3, 6, 6});
    c.fillPath(ring, FillRule::evenOdd);
}

void folder(GraphicsContext& c) {
    pen(c, 1.8);
    Path back = polygon({{2.5, 4}, {2.5, 19}, {9, 19}, {11, 17}, {21.5, 17}, {21.5, 4}});
    c.strokePath(back);
    c.fillPath(polygon({{2.5, 4}, {5, 13}, {23, 13}, {21.5, 4}}));
}

void filmStrip(GraphicsContext& c) {
    pen(c, 1);
    Path strip;
    strip.addRoundedRect({2, 3, 20, 18}, 2, 2);
    // Even-odd filling turns each rectangle inside the strip into a hole, provided the rectangles
    // do not overlap. The last pair of perforations starts at 4.5 + 3 × 4.25 = 17.25 and ends at
    // 19.75, below the strip's top at 21.
    for (int i = 0; i < 4; ++i) {
        const double y = 4.5 + i * 4.25;
        strip.addRect({3.5, y, 2.5, 2.5});
        strip.addRect({18, y, 2.5, 2.5});
    }
    strip.addRect({8, 5, 8, 6});
    strip.addRect({8, 13, 8, 6});
    c.fillPath(strip, FillRule::evenOdd);
}

void speaker(GraphicsContext& c) {
    pen(c, 1.8);
    c.fillPath(polygon({{2, 9}, {2, 15}, {6, 15}, {11, 20}, {11, 4}, {6, 9}}));
    // Each arc has its own path, so no line can join the end of one to the start of the other.
    Path waves;
    waves.addArc({11, 12}, 4.5, -M_PI / 4, M_PI / 4, false);
    c.strokePath(waves);
    Path outer;
    outer.addArc({11, 12}, 9, -M_PI / 3.2, M_PI / 3.2, false);
    c.strokePath(outer);
}

void captions(GraphicsContext& c) {
    pen(c, 1.8);
    c.strokePath(Path::roundedRect({2.5, 4.5, 19, 15}, 3, 3));
    pen(c, 2.2);
    c.strokeLine({6, 11}, {14, 11});
    c.strokeLine({16.5, 11}, {18, 11});
    c.strokeLine({6, 7.5}, {9, 7.5});
    c.strokeLine({11.5, 7.5}, {18, 7.5});
}

void list(GraphicsContext& c) {
    pen(c, 2);
    for (int i = 0; i < 3; ++i) {
        const double y = 18 - i * 6;
        c.fillEllipse({2, y - 1.5, 3, 3});
        // The lowest row, at y 6, stops at x 13 to leave room for the triangle that starts at x
        // 16.
        c.strokeLine({8, y}, {i == 2 ? 13.0 : 21.0, y});
    }
    c.fillPath(polygon({{16, 3}, {16, 9.5}, {22, 6.25}}));
}

void cornerArrows(GraphicsContext& c) {
    pen(c, 2);
    // Two arrows out to opposite corners, their heads filled.
    c.strokeLine({13.5, 13.5}, {19, 19});
    c.fillPath(polygon({{21.5, 21.5}, {13, 21.5}, {21.5, 13}}));
    c.strokeLine({10.5, 10.5}, {5, 5});
    c.fillPath(polygon({{2.5, 2.5}, {11, 2.5}, {2.5, 11}}));
}

void playMark(GraphicsContext& c) {
    pen(c, 1.8);
    c.strokePath(Path::ellipse({2, 2, 20, 20}));
    c.fillPath(polygon({{9.5, 7}, {9.5, 17}, {17.5, 12}}));
}

void screenAndTriangle(GraphicsContext& c) {
    pen(c, 1.8);
    Path screen;
    screen.moveTo({6, 7});
    screen.lineTo({3, 7});
    screen.lineTo({3, 21});
    screen.lineTo({21, 21});
    screen.lineTo({21, 7});
    screen.lineTo({18, 7});
    c.strokePath(screen);
    c.fillPath(polygon({{12, 11}, {5.5, 2}, {18.5, 2}}));
}

void keys(GraphicsContext& c) {
    pen(c, 1);
    Path board;
    board.addRoundedRect({1, 5, 22, 14}, 2.5, 2.5);
    // Keys are holes in the board. The fifth column starts at 3.5 + 4 × 3.6 = 17.9 and ends at
    // 20.3, and the lower row starts at y 10, above the space bar's top at 9.2.
    for (int row = 0; row < 2; ++row)
        for (int column = 0; column < 5; ++column) board.addRect({3.5 + column * 3.6, 13.5 - row * 3.5, 2.4, 2.2});
    board.addRect({7, 7, 10, 2.2});
    c.fillPath(board, FillRule::evenOdd);
}

void mouse(GraphicsContext& c) {
    pen(c, 1.8);
    c.strokePath(Path::roundedRect({6, 2, 12, 20}, 6, 6));
    c.strokeLine({6.5, 14}, {17.5, 14});
    c.strokeLine({12, 14}, {12, 21.5});
    pen(c, 2.4);
    c.strokeLine({12, 17}, {12, 18.5});
}

void checkedDocument(GraphicsContext& c) {
    pen(c, 1.8);
    c.strokePath(polygon({{4.5, 2}, {4.5, 22}, {14, 22}, {19.5, 16.5}, {19.5, 2}}));
    c.strokePath(polygon({{14, 22}, {14, 16.5}, {19.5, 16.5}}));
    pen(c, 2.4);
    Path check;
    check.moveTo({8, 10});
    check.lineTo({11, 6.5});
    check.lineTo({16, 13});
    c.strokePath(check);
}

using Drawer = void (*)(GraphicsContext&);

Drawer drawerOf(PreferencesPage page) {
    switch (page) {
    case PreferencesPage::general: return gear;
    case PreferencesPage::mediaOpen: return folder;
    case PreferencesPage::video: return filmStrip;
    case PreferencesPage::audio: return speaker;
    case PreferencesPage::subtitle: return captions;
    case PreferencesPage::playlist: return list;
    case PreferencesPage::fullScreen: return cornerArrows;
    case PreferencesPage::playback: return playMark;
    case PreferencesPage::airPlay: return screenAndTriangle;
    case PreferencesPage::keyboard: return keys;
    case PreferencesPage::mouse: return mouse;
    case PreferencesPage::defaultApp: return checkedDocument;
    }
    // Reached only by a value that matches no case above; such a page gets the gear.
    return gear;
}

}  // namespace

platform::Image preferencesPageIcon(PreferencesPage page) {
    const Drawer draw = drawerOf(page);
    return Image::drawn({kSide, kSide}, false, [draw](GraphicsContext& c, const Rect& bounds) {
               c.saveGState();
               // The move comes before the scaling so that the origin counts in the units of the
               // bounds. For bounds 48 wide the scale is then 2, and grid x 12 lands 24 from the
               // left edge.
               c.translate(bounds.minX(), bounds.minY());
               c.scale(bounds.width() / kSide, bounds.height() / kSide);
               draw(c);
               c.restoreGState();
           })
        .withTemplate(true)
        .withName(std::string("PreferencesPage.") + rawValue(page));
}

}  // namespace tavren
