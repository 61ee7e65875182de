#pragma once
// Attribute keys and values that text layout and drawing read from an AttributedString. Keys are the platform's
// raw key texts; values are the graphics types below (Font, Color, Shadow, ParagraphStyle, RubyAnnotation) and
// numbers (double, int or bool).
#include "platform/graphics/Color.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/GraphicsContext.h"

#include <string>

namespace platform {

namespace TextAttribute {
inline constexpr const char* font = "NSFont";                        // Font
inline constexpr const char* foregroundColor = "NSColor";            // Color
inline constexpr const char* backgroundColor = "NSBackgroundColor";  // Color
inline constexpr const char* strokeColor = "NSStrokeColor";          // Color
// Percent of the font size; positive strokes only, negative fills and strokes, 0 fills only.
inline constexpr const char* strokeWidth = "NSStrokeWidth";          // number
inline constexpr const char* shadow = "NSShadow";                    // Shadow
inline constexpr const char* underlineStyle = "NSUnderline";         // number or bool: 0 none, 1 single, 2 thick, 9 double
inline constexpr const char* strikethroughStyle = "NSStrikethrough"; // as underline
inline constexpr const char* paragraphStyle = "NSParagraphStyle";    // ParagraphStyle
inline constexpr const char* baselineOffset = "NSBaselineOffset";    // number, points up
// A picture standing in for its character (an icon, a badge), drawn by the line drawing of platform/appkit.
inline constexpr const char* attachment = "NSAttachment";            // Image
// The lower-level text keys; where set they win over the ones above.
inline constexpr const char* ctForegroundColor = "CTForegroundColor";  // Color
inline constexpr const char* ctStrokeColor = "CTStrokeColor";          // Color
inline constexpr const char* ctRubyAnnotation = "CTRubyAnnotation";    // RubyAnnotation
}  // namespace TextAttribute

enum class TextAlignment : int { left = 0, right = 1, center = 2, justified = 3, natural = 4 };
enum class WritingDirection : int { natural = -1, leftToRight = 0, rightToLeft = 1 };

struct ParagraphStyle {
    TextAlignment alignment = TextAlignment::natural;
    double lineSpacing = 0;  // added between the lines of a paragraph
    WritingDirection baseWritingDirection = WritingDirection::natural;
    friend bool operator==(const ParagraphStyle&, const ParagraphStyle&) = default;
};

// A reading aid over a run of base text: ruby text above the base at `sizeFactor` times the base font's size,
// centred over it.
struct RubyAnnotation {
    enum class Alignment { automatic, start, center, end };
    enum class Overhang { automatic, start, end, none };
    std::u16string above;
    double sizeFactor = 0.5;
    Alignment alignment = Alignment::automatic;
    Overhang overhang = Overhang::automatic;
    friend bool operator==(const RubyAnnotation&, const RubyAnnotation&) = default;
};

}  // namespace platform
