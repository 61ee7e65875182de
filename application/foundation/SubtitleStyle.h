#pragma once
// How subtitles look: font and size limits, text colours, outline, shadow, the box behind the text, alignment and
// line spacing. Lengths are given for a reference area 640 points wide (the box corner radius excepted).
//
// Stored as a keyed record (keys = field names, in field order); each colour as the keyed archive of a colour object
// (data), boxMargin as [width, height]. Decoding starts from the default and requires every key but "textColor2"; a
// required colour that does not unarchive fails with OmbrelError::invalidFormat, a bad "textColor2" reads as none.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/appkit/Geometry.h"
#include "platform/foundation/KeyedCoding.h"
#include "platform/graphics/Color.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/Geometry.h"

namespace platform {
class GraphicsContext;
}

namespace tavren {

struct SubtitleStyle {
    enum class BoxStyle : int64_t { none = 0, line = 1, bounds = 2, twotone = 3 };
    // Paragraph alignments as stored: 0 left, 1 right, 2 center, 3 justified, 4 natural.
    enum TextAlignment : int64_t { left = 0, right = 1, center = 2, justified = 3, natural = 4 };
    static constexpr const char* monospacedDigitFontName = "NSFont.monospacedDigitFont";

    std::string fontName;
    double fontSize = 24;
    double fontSizeMin = 15;
    double fontSizeMax = 100;
    platform::Color textColor = platform::Color::whiteColor();
    std::optional<platform::Color> textColor2;
    platform::Color outlineColor = platform::Color::black();
    double outlineWidth = 1;
    platform::Color shadowColor = platform::Color::black();
    double shadowRadius = 2;
    double shadowOffset = 0;
    double shadowAngle = 315;
    int64_t shadowDepth = 4;
    BoxStyle boxStyle = BoxStyle::none;
    platform::Color boxColor = platform::Color::white(0, 0.5);
    platform::Size boxMargin{5, 0};
    double boxCornerRadius = 5;
    int64_t textAlignment = center;  // taken as stored, unchecked
    double lineSpacing = 0;

    // The default style; its font is the platform's regular system font, asked each time.
    SubtitleStyle();

    // The status-message overlay's style and the full-screen time overlay's style (built once per process).
    static const SubtitleStyle& statusMessagePreset();
    static const SubtitleStyle& fullScreenTimePreset();

    // Drawing (SubtitleStyleDrawing.cpp). W is the width of the area drawn for; lengths scale by W / 640.
    //
    // The font to draw with: fontSize scaled, held between fontSizeMin and fontSizeMax (a size that is not a number
    // becomes the minimum); the system font when no font has the name. The height is accepted and not used.
    platform::Font font(double width, double height = 0) const;
    // The room the shadow and the box need around the drawn content; top is the side of larger y in an unflipped
    // space (a shadow at 315 degrees needs room at the right and the bottom).
    platform::EdgeInsets drawingInsets(double width) const;
    // The style as a small preview draws it for `width` points at `scale` device pixels a point: an outline and a
    // shadow blur the style has are never thinner than can be seen (the outline reaches at least one device pixel
    // past the glyphs, the blur spreads over at least two), every other field as it is. Scaled down to a preview's
    // width, a light text's outline would otherwise vanish and the text fade into a light background.
    SubtitleStyle visibleAt(double width, double scale) const;
    // Draws the box behind the lines of a text into a flipped context, before the text: `lineRects` top-down in the
    // text's own coordinates, moved by the origin of `textRect`. Nothing for BoxStyle::none or no lines.
    void drawBox(platform::GraphicsContext& context, const std::vector<platform::Rect>& lineRects,
                 const platform::Rect& textRect, double width, double height = 0) const;

    void encode(platform::KeyedEncodingContainer& c) const;
    static SubtitleStyle decode(const platform::KeyedDecodingContainer& c);

    // All nineteen fields equal (a NaN never equals anything).
    friend bool operator==(const SubtitleStyle& a, const SubtitleStyle& b);
    friend bool operator!=(const SubtitleStyle& a, const SubtitleStyle& b) { return !(a == b); }
};

// Colours as keyed archives (the stored form of every colour of a style).
platform::Data archivedColor(const platform::Color& color);
std::optional<platform::Color> unarchivedColor(const platform::Data& data);

// The built-in subtitle styles, by name: "Default", "Line Boxed", "Bounding Boxed", "No Shadow", "Dark" (the Subtitle
// menu offers them with the tags 1000 + index; the style window's copy menu offers them as templates).
const std::vector<std::pair<std::string, SubtitleStyle>>& subtitleStylePresets();

}  // namespace tavren
