#pragma once
// What view drawing sets up around each view: the current graphics context and the current appearance, and the
// platform's named colours, which resolve against that appearance (dark or light) when they are read.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/appkit/Appearance.h"
#include "platform/foundation/AttributedString.h"
#include "platform/graphics/Color.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/GraphicsContext.h"
#include "platform/graphics/TextAttributes.h"

namespace platform {

// The context views draw into while the window draws them (nothing outside drawing).
GraphicsContext* currentGraphicsContext();

// Makes a context current (and optionally an appearance) for the life of the object.
class CurrentGraphicsContext {
public:
    explicit CurrentGraphicsContext(GraphicsContext& context, AppearancePtr appearance = nullptr);
    ~CurrentGraphicsContext();
    CurrentGraphicsContext(const CurrentGraphicsContext&) = delete;
    CurrentGraphicsContext& operator=(const CurrentGraphicsContext&) = delete;

private:
    GraphicsContext* previous_;
    AppearancePtr previousAppearance_;
};

// Makes an appearance the one named colours resolve against for the life of the object, outside drawing too (a
// colour chosen for a view's later drawing, in the view's own appearance).
class CurrentDrawingAppearance {
public:
    explicit CurrentDrawingAppearance(AppearancePtr appearance);
    ~CurrentDrawingAppearance();
    CurrentDrawingAppearance(const CurrentDrawingAppearance&) = delete;
    CurrentDrawingAppearance& operator=(const CurrentDrawingAppearance&) = delete;

private:
    AppearancePtr previous_;
};

// The appearance drawing resolves named colours against (the drawn view's effective appearance; the application's
// outside drawing).
AppearancePtr currentDrawingAppearance();
bool currentAppearanceIsDark();

// The platform's named colours.
namespace SystemColor {
// The user's accent colour (a blue by default); the host sets it from the desktop.
Color controlAccentColor();
void setControlAccentColor(const Color& color);
Color grayColor();       // white 0.5
Color darkGrayColor();   // white 1/3
Color lightGrayColor();  // white 2/3
Color blackColor();
Color whiteColor();
Color clearColor();
Color yellowColor();
Color redColor();
// Colours that follow the appearance.
Color textColor();
Color labelColor();
Color secondaryLabelColor();
Color tertiaryLabelColor();
Color disabledControlTextColor();
Color controlTextColor();
Color controlColor();
Color controlBackgroundColor();
Color windowBackgroundColor();
Color selectedTextColor();
Color selectedControlColor();
Color selectedContentBackgroundColor();
Color unemphasizedSelectedContentBackgroundColor();
Color selectedMenuItemTextColor();
Color separatorColor();
Color gridColor();
Color textBackgroundColor();
}  // namespace SystemColor

// The colour a fraction of the way to another colour (component by component, alpha included).
Color blendedColor(const Color& color, double fraction, const Color& with);

// Text helpers for cells: the size of a string and drawing it in a rectangle, centred vertically to the nearest
// whole point and placed horizontally by the alignment (natural and justified draw from the left).
Size sizeOfText(const AttributedString& text);
// Whether user space runs y-up on the surface (false inside a flipped view).
bool userSpaceIsUp(const GraphicsContext& context);
// Characters carrying a picture (TextAttribute::attachment) are drawn as that picture, centred vertically in the
// rectangle, and take its width.
void drawTextInRect(GraphicsContext& context, const AttributedString& text, const Rect& rect, TextAlignment alignment);
// The width of a text on one line, its pictures counted at their widths and trailing spaces included.
double lineWidthWithAttachments(const AttributedString& text);
bool hasAttachments(const AttributedString& text);
// A text's lines, split at its line breaks (which are left out); an empty text is one empty line.
std::vector<AttributedString> linesOf(const AttributedString& text);

}  // namespace platform
