#include "application/subtitles/model/Subtitle.h"

#include "application/foundation/SubtitleText.h"
#include "application/foundation/ValueExtensions.h"
#include "application/subtitles/model/SubtitleTrack.h"
#include "platform/foundation/PreferredLanguages.h"
#include "platform/graphics/GraphicsContext.h"

#include <cmath>
#include <numbers>

namespace tavren {

namespace {

constexpr double referenceWidth = 640;
// The largest side of a text shot, in points, when the area it is drawn for has no usable size.
constexpr double maximumShotSide = 8192;
// Extra room left and right of a text for glyphs that reach past their advance (italic overhang, outline).
constexpr double textSideRoom = 10;

// The writing direction the user's language reads in, for text that asks for none.
platform::WritingDirection userWritingDirection() {
    auto languages = platform::preferredLanguages();
    if (languages.empty()) return platform::WritingDirection::leftToRight;
    std::string_view tag = languages.front();
    std::string_view code = tag.substr(0, tag.find_first_of("-_"));
    for (std::string_view rtl : {"ar", "he", "iw", "fa", "ur", "yi", "ps", "sd", "ug", "dv", "ckb"})
        if (code == rtl) return platform::WritingDirection::rightToLeft;
    return platform::WritingDirection::leftToRight;
}

// Sets the base writing direction of every paragraph style of the text.
void setBaseWritingDirection(AttributedString& text, platform::WritingDirection direction) {
    std::vector<std::pair<ParagraphStyle, TextRange>> runs;
    text.enumerateAttribute(TextAttribute::paragraphStyle, text.fullRange(), [&](const AttributeValue* v, TextRange r, bool&) {
        ParagraphStyle style;
        if (v)
            if (const auto* p = v->get<ParagraphStyle>()) style = *p;
        style.baseWritingDirection = direction;
        runs.emplace_back(style, r);
    });
    for (const auto& [style, range] : runs) text.addAttribute(TextAttribute::paragraphStyle, style, range);
}

// The shadow of a style drawn for width W, and the number of passes drawn with it (none and 0 without).
std::pair<std::optional<Shadow>, int> styleShadow(const SubtitleStyle& style, double W) {
    if (!(style.shadowRadius > 0 || style.shadowOffset > 0)) return {std::nullopt, 0};
    double d = style.shadowOffset * W / referenceWidth;
    Size offset;
    if (d != 0) {
        double a = style.shadowAngle * std::numbers::pi / 180;
        offset = {std::cos(a) * d, std::sin(a) * d};
    }
    Shadow shadow{offset, style.shadowRadius * W / referenceWidth, style.shadowColor};
    int depth = int(std::clamp<int64_t>(style.shadowDepth, 0, 1000));
    return {shadow, depth};
}

AttributedString styledCopy(const AttributedString& source, const SubtitleStyle& style, double W, double H) {
    AttributedString text = source;
    applySubtitleStyle(text, subtitleBaseStyle(style, style.font(W, H)), W);
    applySubtitleAttributes(text);
    return text;
}

bool usable(double v) { return std::isfinite(v) && v > 0; }

double truncated(double v) { return std::isfinite(v) ? std::trunc(v) : 0; }

}  // namespace

SubtitleShot SubtitleString::makeShot(const SubtitleStyle& style, const SubtitleTrack& track, Size frameSize,
                                      Size screenSize, Size screenMargin) const {
    Size encoded = track.encodedSize();
    // A position needs an encoded area to be measured in; without one the text is placed like unpositioned text.
    bool placed = position_ && usable(encoded.width) && usable(encoded.height);
    Size reference = placed ? frameSize : screenSize;
    double W = reference.width, H = reference.height;

    AttributedString text = styledText(style, track, reference);

    double layoutWidth = placed ? W : W - 2 * screenMargin.width;
    SubtitleLines lines = layoutLines(text, std::isfinite(layoutWidth) ? std::max(layoutWidth, 1.0) : 1.0);
    double tw = lines.width, th = lines.height;
    // The shot never outgrows the area it is drawn for: text taller than that keeps its first lines (the rest would
    // fall outside the picture anyway), so a cue of thousands of lines costs no more memory than a full frame.
    double maxWidth = usable(W) ? W : maximumShotSide, maxHeight = usable(H) ? H : maximumShotSide;
    tw = std::min(tw, maxWidth);
    if (th > maxHeight) {
        th = maxHeight;
        std::erase_if(lines.rects, [&](const Rect& r) { return r.minY() >= maxHeight; });
    }

    EdgeInsets room = style.drawingInsets(W);
    double left = room.left + textSideRoom, right = room.right + textSideRoom;
    Size imageSize{tw + left + right, th + room.top + room.bottom};
    Rect textRect{left, room.top, tw, th};  // flipped image coordinates

    auto [shadow, depth] = styleShadow(style, W);
    std::vector<Rect> lineRects = lines.rects;
    SubtitleStyle boxStyle = style;
    // The lines are drawn broken where they were measured (laid out again at their own width, a last glyph's overhang
    // would push its word onto a line the picture has no room for).
    const double breakWidth = std::isfinite(layoutWidth) ? std::max(layoutWidth, 1.0) : 1.0;
    Image image = Image::drawn(imageSize, true, [text, lineRects, boxStyle, textRect, W, H, shadow = shadow,
                                                 depth = depth, breakWidth](GraphicsContext& context, const Rect& bounds) {
        if (boxStyle.boxStyle != SubtitleStyle::BoxStyle::none)
            boxStyle.drawBox(context, lineRects, textRect, W, H);
        AttributedString copy = text;
        drawSubtitle(copy, &context, shadow, depth, textRect, bounds, breakWidth);
    });

    SubtitleShot shot;
    shot.baseSize = reference;
    shot.image = image;
    shot.alignmentRect = Rect{left, room.bottom, tw, th};
    shot.lineRects = std::move(lines.rects);
    if (placed) {
        Point p = *position_;
        double y = p.y;
        if (p.y < 0) {
            AttributedString inEncoded = styledCopy(attributedString, style, encoded.width, encoded.height);
            double he = layoutLines(inEncoded, encoded.width).height;
            y = encoded.height - he + p.y;
        }
        shot.position = Point{truncated(p.x * frameSize.width / encoded.width), truncated(y * frameSize.height / encoded.height)};
    }
    return shot;
}

AttributedString SubtitleString::styledText(const SubtitleStyle& style, const SubtitleTrack& track, Size reference) const {
    AttributedString text = styledCopy(attributedString, style, reference.width, reference.height);
    applyEncodingWritingDirection(text, track.stringEncoding());
    return text;
}

void applyEncodingWritingDirection(AttributedString& text, std::optional<uint64_t> stringEncoding) {
    if (!stringEncoding) return;
    auto direction = static_cast<platform::WritingDirection>(int(writingDirection(*stringEncoding)));
    if (direction != platform::WritingDirection::natural && direction != userWritingDirection())
        setBaseWritingDirection(text, direction);
}

SubtitleShot SubtitleImage::makeShot(const SubtitleStyle& style, const SubtitleTrack& track, Size frameSize,
                                     Size screenSize, Size) const {
    Size encoded = track.encodedSize();
    bool measurable = usable(encoded.width) && usable(encoded.height);
    bool placed = position_ && measurable;
    Size S = placed ? frameSize : screenSize;
    Size k = measurable ? Size{S.width / encoded.width, S.height / encoded.height} : Size{1, 1};
    Size own = image.size();
    double iw = own.width * k.width, ih = own.height * k.height;

    EdgeInsets room = style.drawingInsets(S.width);
    Size imageSize{iw + room.left + room.right, ih + room.top + room.bottom};
    Rect bitmapRect{room.left, room.top, iw, ih};  // flipped image coordinates
    auto [shadow, depth] = styleShadow(style, S.width);
    Image bitmap = image;
    SubtitleStyle boxStyle = style;
    double W = S.width, H = S.height;
    Image drawn = Image::drawn(imageSize, true, [bitmap, boxStyle, bitmapRect, room, W, H, shadow = shadow,
                                                 depth = depth](GraphicsContext& context, const Rect&) {
        if (boxStyle.boxStyle != SubtitleStyle::BoxStyle::none)
            boxStyle.drawBox(context, {Rect{0, room.top - room.bottom, bitmapRect.width(), bitmapRect.height()}},
                             bitmapRect, W, H);
        if (shadow) {
            context.saveGState();
            context.setShadow(*shadow);
            for (int i = 0; i < std::max(depth, 1); ++i) context.drawImage(bitmap, bitmapRect);
            context.restoreGState();
        } else {
            context.drawImage(bitmap, bitmapRect);
        }
    });

    SubtitleShot shot;
    shot.baseSize = S;
    shot.image = drawn;
    shot.alignmentRect = Rect{room.left, room.bottom, iw, ih};
    if (placed) {
        Point p = *position_;
        double y = p.y < 0 ? encoded.height - own.height + p.y : p.y;
        shot.position = Point{truncated(p.x * k.width), truncated(y * k.height)};
    }
    return shot;
}

std::u16string Subtitle::plainText() const {
    std::u16string out;
    for (const auto& content : contents)
        if (auto* string = dynamic_cast<const SubtitleString*>(content.get())) {
            if (!out.empty()) out += u'\n';
            out += string->attributedString.string();
        }
    return out;
}

}  // namespace tavren
