/*
 * Draws the interface's small icons in code instead of loading image files. Each draw function
 * builds paths on a 16 by 16 point grid, ignores the rectangle it is passed and paints in black
 * through a few shared helpers. registerInterfaceResources hands these functions to the
 * ImageRegistry under their names, once per process, and has to run before they can be found
 * there. The y axis points up: the trash can's floor is at 1.5 and its lid at 12.5.
 */
#include "application/panels/InterfaceResources.h"

#include <cmath>
#include <mutex>

#include "platform/appkit/ImageRegistry.h"
#include "platform/graphics/GraphicsContext.h"

namespace tavren {

using namespace platform;

namespace {

// The artwork is drawn in black on a 16-point square (templates take their colour from the control).
void stroke(GraphicsContext& c, const Path& p, double width = 1.4) {
    // Sets the complete stroke state on each call and does not restore it, so no drawing depends
    // on an earlier one. The fill colour is separate, and functions that fill set it themselves.
    c.setStrokeColor(Color::black());
    c.setLineWidth(width);
    c.setLineCap(LineCap::round);
    c.setLineJoin(LineJoin::round);
    c.strokePath(p);
}

void line(GraphicsContext& c, Point a, Point b, double width = 1.4) {
    // Each line is a path of its own, which lets neighbouring lines use different widths.
    Path p;
    p.moveTo(a);
    p.lineTo(b);
    stroke(c, p, width);
}

void drawAudio(GraphicsContext& c, const Rect&) {
    Path body;
    body.moveTo({2, 6});
    body.lineTo({5, 6});
    body.lineTo({9, 2.5});
    body.lineTo({9, 13.5});
    body.lineTo({5, 10});
    body.lineTo({2, 10});
    body.close();
    c.setFillColor(Color::black());
    c.fillPath(body);
    Path wave1, wave2;
    // Both waves share the centre (9, 8) and open to the right. The outer one reaches 9 + 5.5 plus
    // half the line width, about 15.2, and so stays inside the square.
    wave1.addArc({9, 8}, 3, -0.8, 0.8, false);
    wave2.addArc({9, 8}, 5.5, -0.8, 0.8, false);
    stroke(c, wave1, 1.3);
    stroke(c, wave2, 1.3);
}

// Adds the balloon and its tail to the caller's path without painting, so one stroke draws both.
// The tail starts and ends on the bottom edge at y = 4.
void balloon(GraphicsContext& c, Path& p) {
    p.addRoundedRect({1.5, 4, 13, 10}, 2.5, 2.5);
    p.moveTo({4, 4});
    p.lineTo({3.5, 1.5});
    p.lineTo({7, 4});
}

void drawSubtitle(GraphicsContext& c, const Rect&) {
    Path p;
    balloon(c, p);
    stroke(c, p, 1.3);
    line(c, {4.5, 10.5}, {11.5, 10.5}, 1.3);
    line(c, {4.5, 7.5}, {9.5, 7.5}, 1.3);
}

void drawSubtitleDisplay(GraphicsContext& c, const Rect&) {
    Path screen;
    screen.addRoundedRect({1.5, 2.5, 13, 11}, 1.5, 1.5);
    stroke(c, screen, 1.3);
    c.setFillColor(Color::black());
    // Both bars are centred on x = 8: 4 + 8 / 2 and 5.5 + 5 / 2.
    c.fillRect({4, 5, 8, 1.6});
    c.fillRect({5.5, 7.5, 5, 1.6});
}

void drawSubtitleSpeech(GraphicsContext& c, const Rect&) {
    Path p;
    // The balloon ends at x = 10.5 to leave room for the waves, whose outer edge reaches 11 + 4.2
    // + 0.6 = 15.8.
    p.addRoundedRect({1.5, 5, 9, 8.5}, 2.5, 2.5);
    p.moveTo({3.5, 5});
    p.lineTo({3, 2.5});
    p.lineTo({6, 5});
    stroke(c, p, 1.3);
    Path w1, w2;
    w1.addArc({11, 9}, 2.2, -0.9, 0.9, false);
    w2.addArc({11, 9}, 4.2, -0.9, 0.9, false);
    stroke(c, w1, 1.2);
    stroke(c, w2, 1.2);
}

void drawSync(GraphicsContext& c, const Rect&) {
    Path upper, lower;
    // The lower arc is the upper one turned by half a circle, which leaves a gap of 0.55 radians
    // at each side for an arrowhead.
    upper.addArc({8, 8}, 5.5, 0.35, M_PI - 0.2, false);
    lower.addArc({8, 8}, 5.5, M_PI + 0.35, 2 * M_PI - 0.2, false);
    stroke(c, upper, 1.4);
    stroke(c, lower, 1.4);
    Path head1, head2;
    head1.moveTo({1.0, 9.5});
    head1.lineTo({2.5, 7.0});
    head1.lineTo({4.5, 9.5});
    // Each point is the other head's point mirrored through (8, 8), as (2.5, 7) becomes (13.5, 9),
    // so the two heads have to be changed together.
    head2.moveTo({15.0, 6.5});
    head2.lineTo({13.5, 9.0});
    head2.lineTo({11.5, 6.5});
    stroke(c, head1, 1.4);
    stroke(c, head2, 1.4);
}

void drawTrash(GraphicsContext& c, const Rect&) {
    Path can;
    can.moveTo({3.5, 12});
    can.lineTo({4.5, 1.5});
    can.lineTo({11.5, 1.5});
    can.lineTo({12.5, 12});
    // The outline is left open at the top, where the lid line drawn next covers the gap.
    stroke(c, can, 1.3);
    line(c, {2, 12.5}, {14, 12.5}, 1.4);
    line(c, {6.5, 12.5}, {6.5, 14.5}, 1.2);
    line(c, {6.5, 14.5}, {9.5, 14.5}, 1.2);
    line(c, {9.5, 14.5}, {9.5, 12.5}, 1.2);
    line(c, {6.5, 4}, {6.3, 10}, 1.1);
    line(c, {9.5, 4}, {9.7, 10}, 1.1);
}

void drawVideo(GraphicsContext& c, const Rect&) {
    Path body;
    body.addRoundedRect({1.5, 4, 9.5, 8}, 1.5, 1.5);
    stroke(c, body, 1.3);
    Path lens;
    // The lens begins at x = 11, exactly the body's right edge (1.5 + 9.5).
    lens.moveTo({11, 7});
    lens.lineTo({14.5, 4.5});
    lens.lineTo({14.5, 11.5});
    lens.lineTo({11, 9});
    lens.close();
    c.setFillColor(Color::black());
    c.fillPath(lens);
}

void magnifier(GraphicsContext& c) {
    Path glass;
    // The glass is centred on (6.25, 9.75). The plus and minus signs of the zoom icons are centred
    // on the same point, so they have to move with it.
    glass.addEllipse({1.5, 5, 9.5, 9.5});
    stroke(c, glass, 1.4);
    line(c, {9.5, 6.5}, {14.5, 1.5}, 2.0);
}

void drawZoomIn(GraphicsContext& c, const Rect&) {
    magnifier(c);
    line(c, {3.8, 9.75}, {8.7, 9.75}, 1.3);
    line(c, {6.25, 7.3}, {6.25, 12.2}, 1.3);
}

void drawSearch(GraphicsContext& c, const Rect&) { magnifier(c); }

void drawZoomOut(GraphicsContext& c, const Rect&) {
    magnifier(c);
    line(c, {3.8, 9.75}, {8.7, 9.75}, 1.3);
}

void drawPlay16(GraphicsContext& c, const Rect&) {
    Path p;
    p.moveTo({4.5, 2.5});
    p.lineTo({13, 8});
    p.lineTo({4.5, 13.5});
    p.close();
    c.setFillColor(Color::black());
    c.fillPath(p);
}

void drawPause16(GraphicsContext& c, const Rect&) {
    c.setFillColor(Color::black());
    // The bars span 2.5 to 13.5, the same height as the play triangle, so swapping the two icons
    // does not change their size.
    c.fillRect({4, 2.5, 3, 11});
    c.fillRect({9, 2.5, 3, 11});
}

}  // namespace

// Lists more than is registered below: the twelve drawn icons come first, then eight names from
// ImageName for which nothing is drawn here.
std::vector<std::string> interfaceImageNames() {
    return {ResourceImageName::audio,
            ResourceImageName::subtitle,
            ResourceImageName::subtitleDisplay,
            ResourceImageName::subtitleSpeech,
            ResourceImageName::sync,
            ResourceImageName::trash,
            ResourceImageName::video,
            ResourceImageName::zoomIn,
            ResourceImageName::zoomOut,
            ResourceImageName::search,
            ResourceImageName::play16,
            ResourceImageName::pause16,
            ImageName::actionTemplate,
            ImageName::addTemplate,
            ImageName::removeTemplate,
            ImageName::enterFullScreenTemplate,
            ImageName::exitFullScreenTemplate,
            ImageName::menuOnStateTemplate,
            ImageName::menuMixedStateTemplate,
            ImageName::network};
}

void registerInterfaceResources() {
    // Makes repeated calls harmless. A thread that calls during the first run waits until all the
    // icons are registered.
    static std::once_flag once;
    std::call_once(once, [] {
        Size s{16, 16};
        ImageRegistry::registerDrawn(ResourceImageName::audio, s, drawAudio);
        ImageRegistry::registerDrawn(ResourceImageName::subtitle, s, drawSubtitle);
        ImageRegistry::registerDrawn(ResourceImageName::subtitleDisplay, s, drawSubtitleDisplay);
        ImageRegistry::registerDrawn(ResourceImageName::subtitleSpeech, s, drawSubtitleSpeech);
        ImageRegistry::registerDrawn(ResourceImageName::sync, s, drawSync);
        ImageRegistry::registerDrawn(ResourceImageName::trash, s, drawTrash);
        ImageRegistry::registerDrawn(ResourceImageName::video, s, drawVideo);
        ImageRegistry::registerDrawn(ResourceImageName::zoomIn, s, drawZoomIn);
        ImageRegistry::registerDrawn(ResourceImageName::zoomOut, s, drawZoomOut);
        ImageRegistry::registerDrawn(ResourceImageName::search, s, drawSearch);
        ImageRegistry::registerDrawn(ResourceImageName::play16, s, drawPlay16);
        ImageRegistry::registerDrawn(ResourceImageName::pause16, s, drawPause16);
    });
}

}  // namespace tavren
