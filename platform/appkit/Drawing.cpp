#include "platform/appkit/Drawing.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "platform/appkit/Application.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/TextLayout.h"

namespace platform {

namespace {
thread_local GraphicsContext* currentContext = nullptr;
thread_local AppearancePtr* currentAppearance = nullptr;

std::mutex accentMutex;
Color& accentStorage() {
    static Color accent = Color::rgb(0, 122 / 255.0, 1);
    return accent;
}
}  // namespace

GraphicsContext* currentGraphicsContext() { return currentContext; }

namespace {
thread_local AppearancePtr appearanceSlot;

// Makes the appearance current (when one is given); answers the one it replaces.
AppearancePtr enterAppearance(AppearancePtr appearance) {
    AppearancePtr previous = currentAppearance ? *currentAppearance : nullptr;
    if (appearance) {
        appearanceSlot = std::move(appearance);
        currentAppearance = &appearanceSlot;
    }
    return previous;
}

void leaveAppearance(const AppearancePtr& previous) {
    if (currentAppearance) {
        *currentAppearance = previous;
        if (!previous) currentAppearance = nullptr;
    }
}
}  // namespace

CurrentGraphicsContext::CurrentGraphicsContext(GraphicsContext& context, AppearancePtr appearance)
    : previous_(currentContext) {
    currentContext = &context;
    previousAppearance_ = enterAppearance(std::move(appearance));
}

CurrentGraphicsContext::~CurrentGraphicsContext() {
    currentContext = previous_;
    leaveAppearance(previousAppearance_);
}

CurrentDrawingAppearance::CurrentDrawingAppearance(AppearancePtr appearance)
    : previous_(enterAppearance(std::move(appearance))) {}

CurrentDrawingAppearance::~CurrentDrawingAppearance() { leaveAppearance(previous_); }

AppearancePtr currentDrawingAppearance() {
    if (currentAppearance && *currentAppearance) return *currentAppearance;
    return Application::shared()->effectiveAppearance();
}

bool currentAppearanceIsDark() {
    auto a = currentDrawingAppearance();
    return a && a->isDark();
}

namespace SystemColor {
Color controlAccentColor() {
    std::lock_guard<std::mutex> lock(accentMutex);
    return accentStorage();
}
void setControlAccentColor(const Color& color) {
    std::lock_guard<std::mutex> lock(accentMutex);
    accentStorage() = color;
}
Color grayColor() { return Color::white(0.5); }
Color darkGrayColor() { return Color::white(1.0 / 3); }
Color lightGrayColor() { return Color::white(2.0 / 3); }
Color blackColor() { return Color::black(); }
Color whiteColor() { return Color::whiteColor(); }
Color clearColor() { return Color::clear(); }
Color yellowColor() { return Color::rgb(1, 1, 0); }
Color redColor() { return Color::rgb(1, 0, 0); }

Color textColor() { return currentAppearanceIsDark() ? Color::whiteColor() : Color::black(); }
Color labelColor() { return currentAppearanceIsDark() ? Color::white(1, 0.85) : Color::white(0, 0.85); }
Color secondaryLabelColor() { return currentAppearanceIsDark() ? Color::white(1, 0.55) : Color::white(0, 0.5); }
Color tertiaryLabelColor() { return currentAppearanceIsDark() ? Color::white(1, 0.25) : Color::white(0, 0.26); }
Color disabledControlTextColor() { return currentAppearanceIsDark() ? Color::white(1, 0.25) : Color::white(0, 0.25); }
Color controlTextColor() { return labelColor(); }
Color controlColor() { return currentAppearanceIsDark() ? Color::white(1, 0.25) : Color::whiteColor(); }
Color controlBackgroundColor() { return currentAppearanceIsDark() ? Color::white(0.12) : Color::whiteColor(); }
Color windowBackgroundColor() { return currentAppearanceIsDark() ? Color::white(0.2) : Color::white(0.93); }
Color selectedTextColor() { return currentAppearanceIsDark() ? Color::whiteColor() : Color::black(); }
Color selectedControlColor() {
    return currentAppearanceIsDark() ? Color::rgb(0.25, 0.4, 0.62) : Color::rgb(0.7, 0.84, 1.0);
}
Color selectedContentBackgroundColor() { return blendedColor(controlAccentColor(), 0.1, Color::black()); }
Color unemphasizedSelectedContentBackgroundColor() {
    return currentAppearanceIsDark() ? Color::white(0.27) : Color::white(0.86);
}
Color selectedMenuItemTextColor() { return Color::whiteColor(); }
Color separatorColor() { return currentAppearanceIsDark() ? Color::white(1, 0.1) : Color::white(0, 0.1); }
Color gridColor() { return currentAppearanceIsDark() ? Color::white(0.3) : Color::white(0.9); }
Color textBackgroundColor() { return currentAppearanceIsDark() ? Color::white(0.12) : Color::whiteColor(); }
}  // namespace SystemColor

Color blendedColor(const Color& c, double fraction, const Color& with) {
    double f = std::isnan(fraction) ? 0 : std::clamp(fraction, 0.0, 1.0);
    return {c.red + (with.red - c.red) * f, c.green + (with.green - c.green) * f, c.blue + (with.blue - c.blue) * f,
            c.alpha + (with.alpha - c.alpha) * f};
}

Size sizeOfText(const AttributedString& text) {
    if (text.empty()) return {};
    return measureText(text);
}

bool userSpaceIsUp(const GraphicsContext& context) {
    const AffineTransform& m = context.ctm();
    bool up = m.a * m.d - m.b * m.c >= 0;
    return context.isFlipped() ? !up : up;
}

namespace {

// A piece's advance: its text's whole width, trailing spaces included (they part it from the next picture).
double advanceOf(const AttributedString& piece) {
    TextFrame frame = TextFrame::makeLine(piece);
    return frame.lines().empty() ? 0 : frame.lines().front().typographicWidth;
}

// Calls the body with each run of the line: a picture (one per attachment character) or a piece of text.
template <typename Body>
void forEachPiece(const AttributedString& text, Body&& body) {
    text.enumerateAttribute(TextAttribute::attachment, text.fullRange(),
                            [&](const AttributeValue* value, TextRange range, bool&) {
                                if (const Image* image = value ? value->get<Image>() : nullptr) {
                                    for (size_t i = 0; i < range.length; ++i) body(image, AttributedString());
                                    return;
                                }
                                body(nullptr, text.substring(range));
                            });
}

void drawLine(GraphicsContext& context, const AttributedString& text, const Rect& rect, TextAlignment alignment) {
    auto frame = TextFrame::makeLine(text);
    if (frame.lines().empty()) return;
    const auto& line = frame.lines().front();
    double width = line.typographicWidth - line.trailingWhitespaceWidth;
    double height = line.ascent + line.descent;
    double x = rect.minX();
    if (alignment == TextAlignment::center) x = rect.minX() + std::round((rect.width() - width) / 2);
    else if (alignment == TextAlignment::right) x = rect.maxX() - width;
    // Text is laid out y-up; a flipped user space is turned upright around the rectangle first.
    bool flip = !userSpaceIsUp(context);
    if (flip) {
        context.saveGState();
        context.translate(0, rect.minY() + rect.maxY());
        context.scale(1, -1);
    }
    double bottom = rect.minY() + std::round((rect.height() - height) / 2);
    drawText(context, text, {x, bottom + line.descent});
    if (flip) context.restoreGState();
}

}  // namespace

bool hasAttachments(const AttributedString& text) {
    bool found = false;
    text.enumerateAttribute(TextAttribute::attachment, text.fullRange(),
                            [&](const AttributeValue* value, TextRange, bool& stop) {
                                if (value && value->get<Image>()) found = stop = true;
                            });
    return found;
}

std::vector<AttributedString> linesOf(const AttributedString& text) {
    std::vector<AttributedString> lines;
    const std::u16string& chars = text.string();
    for (size_t start = 0;;) {
        const size_t end = std::min(chars.find(u'\n', start), chars.size());
        lines.push_back(text.substring({start, end - start}));
        if (end >= chars.size()) break;
        start = end + 1;
    }
    return lines;
}

double lineWidthWithAttachments(const AttributedString& text) {
    double width = 0;
    forEachPiece(text, [&](const Image* image, const AttributedString& piece) {
        width += image ? image->size().width : advanceOf(piece);
    });
    return width;
}

void drawTextInRect(GraphicsContext& context, const AttributedString& text, const Rect& rect, TextAlignment alignment) {
    if (text.empty()) return;
    if (!hasAttachments(text)) return drawLine(context, text, rect, alignment);
    // Pictures and pieces of text side by side; trailing spaces take no part in the placement.
    AttributedString shown = text;
    const std::u16string& chars = text.string();
    size_t end = chars.size();
    while (end > 0 && chars[end - 1] == u' ' && !text.attribute(TextAttribute::attachment, end - 1)) --end;
    if (end < chars.size()) shown = text.substring({0, end});
    const double width = lineWidthWithAttachments(shown);
    double x = rect.minX();
    if (alignment == TextAlignment::center) x = rect.minX() + std::round((rect.width() - width) / 2);
    else if (alignment == TextAlignment::right) x = rect.maxX() - width;
    forEachPiece(shown, [&](const Image* image, const AttributedString& piece) {
        if (image) {
            const Size size = image->size();
            const double y = rect.minY() + std::round((rect.height() - size.height) / 2);
            if (image->isValid()) context.drawImage(*image, {x, y, size.width, size.height});
            x += size.width;
            return;
        }
        const double advance = advanceOf(piece);
        drawLine(context, piece, {x, rect.minY(), advance + 1, rect.height()}, TextAlignment::left);
        x += advance;
    });
}

}  // namespace platform
