#include "application/foundation/SubtitleText.h"

#include "platform/foundation/CharacterSet.h"
#include "platform/foundation/StringEncoding.h"
#include "platform/graphics/TextLayout.h"

#include <cmath>

namespace tavren {

namespace {

template <class T>
const T* valueAt(const AttributedString& text, const char* key, size_t at, TextRange* range = nullptr) {
    return text.attributeAs<T>(key, at, range);
}

// Every run of a key over the whole text with a present value and a non-zero length.
void forEachRun(const AttributedString& text, const char* key,
                const std::function<void(const AttributeValue& value, TextRange range)>& body) {
    std::vector<std::pair<AttributeValue, TextRange>> runs;
    text.enumerateAttribute(key, text.fullRange(), [&](const AttributeValue* v, TextRange r, bool&) {
        if (v && v->hasValue() && r.length > 0) runs.emplace_back(*v, r);
    });
    for (const auto& [v, r] : runs) body(v, r);
}

}  // namespace

void applySubtitleStyle(AttributedString& text, const SubtitleBaseStyle& style, double L) {
    if (text.empty()) return;
    ParagraphStyle paragraph;
    paragraph.lineSpacing = style.lineSpacing * L / 640;
    paragraph.alignment = style.textAlignment;
    text.addAttributes({{TextAttribute::font, style.font},
                        {TextAttribute::foregroundColor, style.textColor},
                        {TextAttribute::strokeColor, style.outlineColor},
                        {TextAttribute::strokeWidth, L * style.outlineWidth / -640},
                        {TextAttribute::paragraphStyle, paragraph}},
                       text.fullRange());
    if (style.textColor2) {
        forEachRun(text, SubtitleAttributeKey::foregroundColor2, [&](const AttributeValue&, TextRange r) {
            text.addAttribute(TextAttribute::foregroundColor, *style.textColor2, r);
        });
        text.removeAttribute(SubtitleAttributeKey::foregroundColor2, text.fullRange());
    }
}

void applyFontTrait(AttributedString& text, uint32_t trait, TextRange range) {
    size_t position = range.location, end = std::min(range.end(), text.length());
    while (position < end) {
        TextRange run;
        const Font* font = valueAt<Font>(text, TextAttribute::font, position, &run);
        if (!font) break;
        size_t from = std::max(position, run.location), to = std::min(end, run.end());
        if (to <= from) break;
        Font current = *font;
        std::optional<Font> copy = current.withSymbolicTraits(trait, trait);
        if (trait == Font::italicTrait && (!copy || !copy->isItalic()))
            copy = current.withMatrix(AffineTransform{1, 0, 0.2, 1, 0, 0});
        if (copy) text.addAttribute(TextAttribute::font, *copy, {from, to - from});
        position = to;
    }
}

void applyRuby(AttributedString& text, const std::u16string& rubyText, TextRange base) {
    const std::u16string& s = text.string();
    size_t from = base.location, to = std::min(base.end(), s.size());
    auto blank = [](char16_t c) { return c == u' ' || c == u'\t'; };
    while (from < to && blank(s[from])) ++from;
    while (to > from && blank(s[to - 1])) --to;
    if (from >= to) return;
    TextRange narrowed{from, to - from};
    Attributes first = text.attributes(from);
    for (const char* key : {TextAttribute::font, TextAttribute::underlineStyle, TextAttribute::strikethroughStyle,
                            TextAttribute::foregroundColor, TextAttribute::strokeColor, TextAttribute::strokeWidth,
                            TextAttribute::shadow})
        text.removeAttribute(key, narrowed);
    Attributes restored;
    for (const auto& [key, value] : first) {
        if (key == TextAttribute::foregroundColor)
            restored.insert_or_assign(TextAttribute::ctForegroundColor, value);
        else if (key == TextAttribute::strokeColor)
            restored.insert_or_assign(TextAttribute::ctStrokeColor, value);
        else
            restored.insert_or_assign(key, value);
    }
    text.addAttributes(restored, narrowed);
    RubyAnnotation annotation;
    annotation.above = trimming(rubyText, CharacterSet::characters(u" \t"));
    annotation.sizeFactor = 0.5;
    text.addAttribute(TextAttribute::ctRubyAnnotation, annotation, narrowed);
}

void applySubtitleAttributes(AttributedString& text) {
    if (text.empty()) return;
    using namespace SubtitleAttributeKey;
    auto convert = [&](const char* key, const std::function<void(const AttributeValue&, TextRange)>& body) {
        forEachRun(text, key, body);
        text.removeAttribute(key, text.fullRange());
    };
    convert(bold, [&](const AttributeValue& v, TextRange r) {
        if (v.asBool().value_or(false)) applyFontTrait(text, Font::boldTrait, r);
    });
    convert(italic, [&](const AttributeValue& v, TextRange r) {
        if (v.asBool().value_or(false)) applyFontTrait(text, Font::italicTrait, r);
    });
    convert(underline, [&](const AttributeValue& v, TextRange r) {
        text.addAttribute(TextAttribute::underlineStyle, v.asBool().value_or(false) ? 1 : 0, r);
    });
    convert(strikethrough, [&](const AttributeValue& v, TextRange r) {
        text.addAttribute(TextAttribute::strikethroughStyle, v.asBool().value_or(false) ? 1 : 0, r);
    });
    convert(textColor, [&](const AttributeValue& v, TextRange r) { text.addAttribute(TextAttribute::foregroundColor, v, r); });
    convert(strokeColor, [&](const AttributeValue& v, TextRange r) { text.addAttribute(TextAttribute::strokeColor, v, r); });
    convert(strokeWidth, [&](const AttributeValue& v, TextRange r) { text.addAttribute(TextAttribute::strokeWidth, v, r); });
    convert(shadow, [&](const AttributeValue& v, TextRange r) { text.addAttribute(TextAttribute::shadow, v, r); });
    convert(fontName, [&](const AttributeValue& v, TextRange r) {
        auto name = v.asText();
        if (!name) return;
        const Font* current = valueAt<Font>(text, TextAttribute::font, r.location);
        if (!current) return;
        std::optional<Font> named;
        if (*name == u"NSFont.monospacedDigitFont")
            named = Font::monospacedDigitSystemFont(current->pointSize(), Font::Weight::regular);
        else
            named = Font::named(toUtf8(*name), current->pointSize());
        if (named) text.addAttribute(TextAttribute::font, *named, r);
    });
    convert(subscript, [&](const AttributeValue&, TextRange r) {
        const Font* current = valueAt<Font>(text, TextAttribute::font, r.location);
        if (!current) return;
        text.addAttribute(TextAttribute::font, current->withSize(current->pointSize() * 2 / 3), r);
    });
    convert(ruby, [&](const AttributeValue& v, TextRange r) {
        std::u16string rubyText;
        if (const AttributedString* a = v.get<AttributedString>())
            rubyText = a->string();
        else if (auto t = v.asText())
            rubyText = *t;
        else
            return;
        applyRuby(text, rubyText, r);
    });
}

LineMetrics lineMetrics(const LaidOutLine& line) {
    return {line.typographicWidth - line.trailingWhitespaceWidth, line.ascent + line.descent + line.leading,
            line.descent + line.leading * 0.5};
}

LineMetrics lineMetrics(const AttributedString& singleLine) {
    TextFrame frame = TextFrame::makeLine(singleLine);
    if (frame.lines().empty()) return {};
    return lineMetrics(frame.lines().front());
}

SubtitleLines layoutLines(const AttributedString& text, double width) {
    constexpr double frameHeight = 100000;
    SubtitleLines result;
    TextFrame frame = TextFrame::make(text, {0, 0, width, frameHeight});
    const auto& lines = frame.lines();
    if (lines.empty()) return result;
    for (const auto& line : lines) {
        Rect r{line.origin.x, line.origin.y - (line.leading * 0.5 + line.descent),
               line.typographicWidth - line.trailingWhitespaceWidth, line.ascent + line.descent + line.leading};
        result.width = std::max(result.width, r.width());
        result.rects.push_back(r);
    }
    double height = result.rects.front().maxY() - result.rects.back().minY();
    double offset = 0;
    if (const auto* style = text.attributeAs<ParagraphStyle>(TextAttribute::paragraphStyle, 0)) {
        if (style->alignment == TextAlignment::right) offset = width - result.width;
        else if (style->alignment == TextAlignment::center) offset = (width - result.width) * 0.5;
    }
    for (auto& r : result.rects) r = Rect{r.x() - offset, frameHeight - r.maxY(), r.width(), r.height()};
    size_t laidOut = result.rects.size();
    // A final line feed (not the LF of a CR LF) opens an empty last line.
    const std::u16string& s = text.string();
    if (!s.empty() && s.back() == u'\n' && !(s.size() >= 2 && s[s.size() - 2] == u'\r')) {
        AttributedString lineBreak = text.substring({s.size() - 1, 1});
        double h = lineMetrics(lineBreak).height;
        result.rects.push_back(Rect{0, height, 0, h});
        height += h;
    }
    if (laidOut >= 2) {
        for (size_t i = 0; i + 1 < laidOut; ++i) {
            Rect& r = result.rects[i];
            double grow = result.rects[i + 1].minY() - r.maxY();
            r = Rect{r.x(), r.y(), std::ceil(r.width()), std::ceil(r.height() + grow)};
        }
    }
    result.width = std::ceil(result.width);
    result.height = std::ceil(height);
    return result;
}

void drawSubtitle(AttributedString& text, GraphicsContext* context, const std::optional<Shadow>& shadow, int depth,
                  const Rect& textRect, const Rect& bounds, std::optional<double> breakWidth) {
    if (!context) return;
    GraphicsContext& c = *context;
    c.saveGState();
    Rect path{textRect.x(), textRect.y(), textRect.width(), textRect.height() + 1000};
    c.translate(0, bounds.height() - (bounds.maxY() - path.maxY() - path.minY()));
    c.scale(1, -1);
    {
        TextFrame frame = breakWidth ? TextFrame::make(text, path, std::max(*breakWidth, path.width())) : TextFrame::make(text, path);
        if (shadow) {
            c.setShadow(*shadow);
            for (int i = 0; i < depth; ++i) frame.draw(c);
            c.setShadow(Shadow{{0, 0}, 0, Color::clear()});
        } else {
            frame.draw(c);
        }
    }
    text.addAttribute(TextAttribute::strokeWidth, -0.01, text.fullRange());
    TextFrame inner = breakWidth ? TextFrame::make(text, path, std::max(*breakWidth, path.width())) : TextFrame::make(text, path);
    inner.draw(c);
    c.restoreGState();
}

AttributedString subtitleListText(const AttributedString& text, const std::optional<Font>& baseFont) {
    AttributedString line = text;
    if (baseFont) {
        std::vector<TextRange> bare;
        line.enumerateAttribute(TextAttribute::font, line.fullRange(), [&](const AttributeValue* value, TextRange r, bool&) {
            if (!value || !value->get<Font>()) bare.push_back(r);
        });
        for (const auto& r : bare) line.addAttribute(TextAttribute::font, *baseFont, r);
    }
    applySubtitleAttributes(line);
    // From the end, so that the places still to be replaced keep their positions.
    for (size_t at = line.length(); at > 0; --at) {
        const char16_t c = line.string()[at - 1];
        if (c == u'\n' && at >= 2 && line.string()[at - 2] == u'\r') {
            line.replaceCharacters({at - 2, 2}, std::u16string_view(u" / "));
            --at;
        } else if (c == u'\n' || c == u'\r') {
            line.replaceCharacters({at - 1, 1}, std::u16string_view(u" / "));
        }
    }
    return line;
}

}  // namespace tavren
