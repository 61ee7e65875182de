#pragma once
// Subtitle text attributes: the custom keys the loaders and overlays mark subtitle text with, the two passes that
// turn a style and those keys into real text attributes, the line layout the renderer places lines and boxes by,
// and the drawing with outline and shadow.
#include "platform/foundation/AttributedString.h"
#include "platform/graphics/GraphicsContext.h"
#include "platform/graphics/TextAttributes.h"
#include "platform/graphics/TextLayout.h"

#include <optional>
#include <vector>

namespace tavren {
using namespace platform;

namespace SubtitleAttributeKey {
inline constexpr const char* bold = "subtitleBold";                    // bool
inline constexpr const char* italic = "subtitleItalic";                // bool
inline constexpr const char* underline = "subtitleUnderline";          // bool
inline constexpr const char* strikethrough = "subtitleStrikethrough";  // bool
inline constexpr const char* textColor = "subtitleTextColor";          // Color
inline constexpr const char* strokeColor = "subtitleStrokeColor";      // Color
inline constexpr const char* strokeWidth = "subtitleStrokeWidth";      // number
inline constexpr const char* shadow = "subtitleShadow";                // Shadow
inline constexpr const char* fontName = "subtitleFontName";            // text
inline constexpr const char* subscript = "subtitleSubscript";          // bool
inline constexpr const char* ruby = "subtitleRuby";                    // AttributedString (or text)
inline constexpr const char* foregroundColor2 = "foregroundColor2";    // any value; only presence counts
}  // namespace SubtitleAttributeKey

// The font name that stands for the system font with monospaced digits.
inline constexpr const char* monospacedDigitFontName = "NSFont.monospacedDigitFont";

// What the base-style pass reads of a subtitle style, with its font already made for the reference length.
struct SubtitleBaseStyle {
    Font font;
    Color textColor;
    std::optional<Color> textColor2;
    Color outlineColor;
    double outlineWidth = 0;
    TextAlignment textAlignment = TextAlignment::center;
    double lineSpacing = 0;
};

// Builds the base style from any style record with the fields textColor, textColor2, outlineColor, outlineWidth,
// textAlignment (the stored number) and lineSpacing, and the font the style gives for the reference length.
template <class Style>
SubtitleBaseStyle subtitleBaseStyle(const Style& style, const Font& font) {
    return {font,
            style.textColor,
            style.textColor2,
            style.outlineColor,
            double(style.outlineWidth),
            static_cast<TextAlignment>(int(style.textAlignment)),
            double(style.lineSpacing)};
}

// Adds the style's attributes over the whole text (nothing for an empty text); lengths scale by L / 640.
void applySubtitleStyle(AttributedString& text, const SubtitleBaseStyle& style, double referenceLength);
// Converts every custom key except "foregroundColor2" into real attributes and removes the custom keys.
void applySubtitleAttributes(AttributedString& text);
// Sets a trait (Font::boldTrait or Font::italicTrait) over a range, run by run of the font attribute.
void applyFontTrait(AttributedString& text, uint32_t trait, TextRange range);
// Annotates a base range with ruby text above it.
void applyRuby(AttributedString& text, const std::u16string& rubyText, TextRange base);

struct SubtitleLines {
    std::vector<Rect> rects;  // top-down: y measured downward from the top of the layout area
    double width = 0;
    double height = 0;
};
SubtitleLines layoutLines(const AttributedString& text, double width);

struct LineMetrics {
    double width = 0;
    double height = 0;
    double baselineOffset = 0;
};
LineMetrics lineMetrics(const LaidOutLine& line);
LineMetrics lineMetrics(const AttributedString& singleLine);

// Draws the text into the context (nothing without one); with a shadow the text is drawn `depth` times with it
// (no time for a depth below 1), then once more without it after a stroke width of −0.01 is set over the text. The
// lines break at `breakWidth` when it is given (the width the text was measured at, at least the rectangle's), else
// at the rectangle's width; they are aligned in the rectangle.
void drawSubtitle(AttributedString& text, GraphicsContext* context, const std::optional<Shadow>& shadow, int depth,
                  const Rect& textRect, const Rect& bounds, std::optional<double> breakWidth = std::nullopt);

// The text of the subtitle list: the custom keys converted (no style) and every line break (LF, CR LF or CR) shown
// as " / ". Runs without a font get `baseFont` first when one is given, so that bold and italic restyle it.
AttributedString subtitleListText(const AttributedString& text, const std::optional<Font>& baseFont = std::nullopt);

}  // namespace tavren
