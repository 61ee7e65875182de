#include "platform/graphics/TextLayout.h"

#include "platform/foundation/TextLines.h"
#include "platform/graphics/QtSupport.h"

#include <QGlyphRun>
#include <QTextLayout>

#include <cmath>
#include <memory>

namespace platform {
using namespace qtsupport;

namespace {

const Font& defaultFont() {
    static const Font font = Font::systemFont(12);
    return font;
}

Font fontIn(const Attributes& a) {
    if (auto it = a.find(TextAttribute::font); it != a.end())
        if (const Font* f = it->second.get<Font>()) return *f;
    return defaultFont();
}

template <class T>
const T* valueIn(const Attributes& a, const char* key) {
    auto it = a.find(key);
    return it == a.end() ? nullptr : it->second.get<T>();
}

double numberIn(const Attributes& a, const char* key) {
    auto it = a.find(key);
    if (it == a.end()) return 0;
    auto d = it->second.asDouble();
    return d && std::isfinite(*d) ? *d : 0;
}

// One paragraph: its text without the terminator, laid out by Qt.
struct Paragraph {
    size_t start = 0;          // in the whole text
    size_t contentLength = 0;
    size_t terminatorLength = 0;
    ParagraphStyle style;
    std::unique_ptr<QTextLayout> layout;
};

struct LineRef {
    size_t paragraph;
    int qtLine;
};

}  // namespace

struct TextFrame::Impl {
    AttributedString text;
    Rect rect;
    std::vector<Paragraph> paragraphs;
    std::vector<LaidOutLine> lines;
    std::vector<LineRef> refs;
};

TextFrame::TextFrame(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TextFrame::~TextFrame() {
    if (!impl_) return;
    std::lock_guard lock(textMutex());
    impl_.reset();
}
TextFrame::TextFrame(TextFrame&&) noexcept = default;
TextFrame& TextFrame::operator=(TextFrame&&) noexcept = default;
const std::vector<LaidOutLine>& TextFrame::lines() const { return impl_->lines; }
const Rect& TextFrame::rect() const { return impl_->rect; }

namespace {

// Extra height a line needs above its ascent for the ruby over its runs.
double rubyAscent(const AttributedString& text, TextRange range) {
    double most = 0;
    text.enumerateAttribute(TextAttribute::ctRubyAnnotation, range, [&](const AttributeValue* v, TextRange r, bool&) {
        const RubyAnnotation* ruby = v ? v->get<RubyAnnotation>() : nullptr;
        if (!ruby || ruby->above.empty()) return;
        Font base = fontIn(text.attributes(r.location));
        Font small = base.withSize(base.pointSize() * ruby->sizeFactor);
        most = std::max(most, base.ascent() + small.ascent() + small.descent());
    });
    return most;
}

std::unique_ptr<TextFrame::Impl> layOut(const AttributedString& text, const Rect& rect, bool singleLine,
                                        std::optional<double> breakWidth = std::nullopt) {
    ensureGui();
    std::lock_guard lock(textMutex());
    auto impl = std::make_unique<TextFrame::Impl>();
    impl->text = text;
    impl->rect = rect;
    const std::u16string& s = text.string();
    double width = rect.width();
    if (s.empty()) return impl;  // no text, no line

    // Paragraphs end at line terminators; a text that ends with one has no empty paragraph after it.
    size_t start = 0;
    do {
        size_t end = start, terminator = 0;
        while (end < s.size() && (terminator = lineTerminatorLength(s, end)) == 0) ++end;
        Paragraph p;
        p.start = start;
        p.contentLength = end - start;
        p.terminatorLength = terminator;
        Attributes first = text.attributes(start < s.size() ? start : (s.empty() ? 0 : s.size() - 1));
        if (const ParagraphStyle* ps = valueIn<ParagraphStyle>(first, TextAttribute::paragraphStyle)) p.style = *ps;
        QString content = QString::fromUtf16(s.data() + start, qsizetype(p.contentLength));
        p.layout = std::make_unique<QTextLayout>(content, fontIn(first).data().font, pointDevice());
        QList<QTextLayout::FormatRange> formats;
        text.enumerateAttributes({start, p.contentLength}, [&](const Attributes& a, TextRange r, bool&) {
            forEachFontPiece(fontIn(a).data(), s.data(), r.location, r.location + r.length,
                             [&](size_t from, size_t to, const QFont& font) {
                                 QTextLayout::FormatRange f;
                                 f.start = int(from - start);
                                 f.length = int(to - from);
                                 f.format.setFont(font);
                                 formats.push_back(f);
                             });
        });
        p.layout->setFormats(formats);
        QTextOption option;
        option.setUseDesignMetrics(true);
        option.setWrapMode(singleLine ? QTextOption::NoWrap : QTextOption::WrapAtWordBoundaryOrAnywhere);
        option.setTextDirection(p.style.baseWritingDirection == WritingDirection::rightToLeft ? Qt::RightToLeft
                                : p.style.baseWritingDirection == WritingDirection::leftToRight ? Qt::LeftToRight
                                                                                                : Qt::LayoutDirectionAuto);
        p.layout->setTextOption(option);
        p.layout->setCacheEnabled(true);
        p.layout->beginLayout();
        for (;;) {
            QTextLine line = p.layout->createLine();
            if (!line.isValid()) break;
            if (!singleLine) line.setLineWidth(std::max(0.0, breakWidth && std::isfinite(*breakWidth) ? *breakWidth : width));
            line.setPosition(QPointF(0, 0));
        }
        p.layout->endLayout();
        impl->paragraphs.push_back(std::move(p));
        start = end + terminator;
        if (singleLine) break;
    } while (start < s.size());

    // Lines from the top of the rectangle down.
    double baseline = 0;
    bool firstLine = true;
    double previousDrop = 0;  // descent + leading + spacing of the line above
    for (size_t pi = 0; pi < impl->paragraphs.size(); ++pi) {
        Paragraph& p = impl->paragraphs[pi];
        for (int li = 0; li < p.layout->lineCount(); ++li) {
            QTextLine q = p.layout->lineAt(li);
            LaidOutLine line;
            size_t from = p.start + size_t(q.textStart());
            size_t length = size_t(q.textLength());
            bool lastOfParagraph = li + 1 == p.layout->lineCount();
            if (lastOfParagraph) length += p.terminatorLength;
            line.range = {from, length};
            line.ascent = std::max<double>(q.ascent(), rubyAscent(text, {from, size_t(q.textLength())}));
            line.descent = q.descent();
            line.leading = std::max<double>(0, q.leading());
            line.typographicWidth = q.horizontalAdvance();
            // Trailing white space: the advance of the spaces and tabs at the end of the line's own text.
            int end = q.textStart() + q.textLength(), firstSpace = end;
            const QString& content = p.layout->text();
            while (firstSpace > q.textStart() && content.at(firstSpace - 1).isSpace()) --firstSpace;
            if (firstSpace < end)
                line.trailingWhitespaceWidth = std::abs(q.cursorToX(end) - q.cursorToX(firstSpace));
            double used = line.typographicWidth - line.trailingWhitespaceWidth;
            TextAlignment alignment = p.style.alignment;
            bool rtl = p.layout->textOption().textDirection() == Qt::RightToLeft ||
                       (p.style.baseWritingDirection == WritingDirection::natural && p.layout->text().isRightToLeft());
            if (alignment == TextAlignment::natural) alignment = rtl ? TextAlignment::right : TextAlignment::left;
            double x = 0;
            if (!singleLine) {
                if (alignment == TextAlignment::right) x = width - used;
                else if (alignment == TextAlignment::center) x = (width - used) * 0.5;
            }
            baseline = firstLine ? rect.height() - line.ascent : baseline - previousDrop - line.ascent;
            if (!singleLine && baseline - line.descent < -0.5) break;  // past the bottom
            line.origin = {x, baseline};
            previousDrop = line.descent + line.leading + p.style.lineSpacing;
            firstLine = false;
            impl->lines.push_back(line);
            impl->refs.push_back({pi, li});
        }
        if (!singleLine && !impl->lines.empty() && baseline - impl->lines.back().descent < -0.5) break;
    }
    return impl;
}

struct RunPaint {
    Color fill;
    Color stroke;
    TextDrawingMode mode = TextDrawingMode::fill;
    double lineWidth = 0;
};

RunPaint paintFor(const Attributes& a, const Font& font) {
    RunPaint p;
    const Color* ctFill = valueIn<Color>(a, TextAttribute::ctForegroundColor);
    const Color* nsFill = valueIn<Color>(a, TextAttribute::foregroundColor);
    p.fill = ctFill ? *ctFill : nsFill ? *nsFill : Color::black();
    const Color* ctStroke = valueIn<Color>(a, TextAttribute::ctStrokeColor);
    const Color* nsStroke = valueIn<Color>(a, TextAttribute::strokeColor);
    p.stroke = ctStroke ? *ctStroke : nsStroke ? *nsStroke : p.fill;
    double w = numberIn(a, TextAttribute::strokeWidth);
    if (w > 0) {
        p.mode = TextDrawingMode::stroke;
        p.lineWidth = w / 100 * font.pointSize();
    } else if (w < 0) {
        p.mode = TextDrawingMode::fillStroke;
        p.lineWidth = -w / 100 * font.pointSize();
    }
    return p;
}

void applyPaint(GraphicsContext& c, const RunPaint& p) {
    c.setFillColor(p.fill);
    c.setStrokeColor(p.stroke);
    c.setTextDrawingMode(p.mode);
    c.setLineWidth(p.lineWidth);
}

std::vector<GlyphRun> glyphRunsOf(const QTextLayout& layout, const QTextLine& line, int from, int length,
                                  const Font& font, const std::u16string& text) {
    std::vector<GlyphRun> out;
    const QList<QGlyphRun> runs = layout.glyphRuns(from, length);
    for (const QGlyphRun& q : runs) {
        GlyphRun run{fontFromRaw(q.rawFont(), font.matrix(), font.hasMonospacedDigits()), {}, {}, {}};
        const auto indexes = q.glyphIndexes();
        const auto positions = q.positions();
        for (qsizetype i = 0; i < indexes.size() && i < positions.size(); ++i) {
            run.glyphs.push_back(indexes[i]);
            run.positions.push_back({positions[i].x(), line.ascent() - positions[i].y()});
        }
        if (out.empty()) run.text = text;
        out.push_back(std::move(run));
    }
    return out;
}

// x extent of a range within a line, in line coordinates.
std::pair<double, double> extentOf(const QTextLine& line, int from, int to) {
    double a = line.cursorToX(from), b = line.cursorToX(to);
    return {std::min(a, b), std::max(a, b)};
}

void drawDecoration(GraphicsContext& c, const Color& color, double x0, double x1, double y, double thickness, double style) {
    if (!(x1 > x0)) return;
    c.saveGState();
    c.setShadow(std::nullopt);
    c.setFillColor(color);
    int s = int(style);
    double t = (s & 0xff) == 2 ? thickness * 2 : thickness;
    c.fillRect({x0, y - t / 2, x1 - x0, t});
    if ((s & 0xff) == 9) c.fillRect({x0, y - t * 2.5, x1 - x0, t});
    c.restoreGState();
}

}  // namespace

TextFrame TextFrame::make(const AttributedString& text, const Rect& rect) { return TextFrame(layOut(text, rect, false)); }

TextFrame TextFrame::make(const AttributedString& text, const Rect& rect, double breakWidth) {
    return TextFrame(layOut(text, rect, false, breakWidth));
}

TextFrame TextFrame::makeLine(const AttributedString& text) {
    return TextFrame(layOut(text, Rect{0, 0, 1e7, 1e7}, true));
}

void TextFrame::draw(GraphicsContext& c) const {
    const Impl& f = *impl_;
    if (f.lines.empty()) return;
    std::lock_guard lock(textMutex());
    // With a shadow, the frame casts one shadow as a whole (runs do not shadow the runs drawn before them).
    bool layered = c.state().shadow.has_value();
    if (layered) {
        Rect bounds;
        for (const auto& line : f.lines) {
            double margin = (line.ascent + line.descent) * 0.25 + 2;  // strokes, slants and ruby overhang
            Rect r{f.rect.x() + line.origin.x - margin, f.rect.y() + line.origin.y - line.descent - margin,
                   line.typographicWidth + 2 * margin, line.ascent + line.descent + 2 * margin};
            bounds = bounds.isEmpty() ? r : bounds.united(r);
        }
        c.beginTransparencyLayer(bounds);
    }
    drawLines(c);
    if (layered) c.endTransparencyLayer();
}

void TextFrame::drawLines(GraphicsContext& c) const {
    const Impl& f = *impl_;
    const std::u16string& s = f.text.string();
    for (size_t i = 0; i < f.lines.size(); ++i) {
        const LaidOutLine& line = f.lines[i];
        const Paragraph& p = f.paragraphs[f.refs[i].paragraph];
        QTextLine q = p.layout->lineAt(f.refs[i].qtLine);
        Point base{f.rect.x() + line.origin.x, f.rect.y() + line.origin.y};
        TextRange content{p.start + size_t(q.textStart()), size_t(q.textLength())};
        f.text.enumerateAttributes(content, [&](const Attributes& a, TextRange r, bool&) {
            Font font = fontIn(a);
            RunPaint paint = paintFor(a, font);
            int from = int(r.location - p.start), length = int(r.length);
            std::u16string runText = s.substr(r.location, r.length);
            double lift = numberIn(a, TextAttribute::baselineOffset);
            auto [x0, x1] = extentOf(q, from, from + length);
            c.saveGState();
            const Shadow* shadow = valueIn<Shadow>(a, TextAttribute::shadow);
            if (shadow && !c.state().shadow) c.setShadow(*shadow);
            if (const Color* bg = valueIn<Color>(a, TextAttribute::backgroundColor)) {
                c.saveGState();
                c.setShadow(std::nullopt);
                c.setFillColor(*bg);
                c.fillRect({base.x + x0, base.y - line.descent, x1 - x0, line.ascent + line.descent});
                c.restoreGState();
            }
            applyPaint(c, paint);
            for (const GlyphRun& run : glyphRunsOf(*p.layout, q, from, length, font, runText))
                c.drawGlyphs(run, {base.x, base.y + lift});
            if (double u = numberIn(a, TextAttribute::underlineStyle); u != 0)
                drawDecoration(c, paint.fill, base.x + x0, base.x + x1, base.y + lift + font.underlinePosition() - font.underlineThickness() / 2,
                               font.underlineThickness(), u);
            if (double st = numberIn(a, TextAttribute::strikethroughStyle); st != 0)
                drawDecoration(c, paint.fill, base.x + x0, base.x + x1, base.y + lift + font.xHeight() * 0.5,
                               font.underlineThickness(), st);
            c.restoreGState();
        });
        // Ruby over whole annotated ranges, centred over the base.
        f.text.enumerateAttribute(TextAttribute::ctRubyAnnotation, content, [&](const AttributeValue* v, TextRange r, bool&) {
            const RubyAnnotation* ruby = v ? v->get<RubyAnnotation>() : nullptr;
            if (!ruby || ruby->above.empty()) return;
            Attributes a = f.text.attributes(r.location);
            Font baseFont = fontIn(a);
            Font small = baseFont.withSize(baseFont.pointSize() * ruby->sizeFactor).withMatrix(baseFont.matrix());
            Attributes rubyAttributes = a;
            rubyAttributes.erase(TextAttribute::ctRubyAnnotation);
            rubyAttributes.insert_or_assign(TextAttribute::font, small);
            AttributedString rubyText(ruby->above, rubyAttributes);
            TextFrame rubyLine = TextFrame::makeLine(rubyText);
            if (rubyLine.lines().empty()) return;
            double rubyWidth = rubyLine.lines()[0].typographicWidth;
            int from = int(r.location - p.start);
            auto [x0, x1] = extentOf(q, from, from + int(r.length));
            double x = base.x + x0 + ((x1 - x0) - rubyWidth) * 0.5;
            double y = base.y + baseFont.ascent() + small.descent();
            drawText(c, rubyText, {x, y});
        });
    }
}

void TextFrame::setOrigin(Point origin) { impl_->rect.origin = origin; }

Size measureText(const AttributedString& text) {
    TextFrame frame = TextFrame::make(text, Rect{0, 0, 1e7, 1e7});
    double w = 0, top = 0, bottom = 0;
    bool first = true;
    for (const auto& line : frame.lines()) {
        w = std::max(w, line.typographicWidth - line.trailingWhitespaceWidth);
        double lineTop = line.origin.y + line.ascent, lineBottom = line.origin.y - line.descent - line.leading;
        top = first ? lineTop : std::max(top, lineTop);
        bottom = first ? lineBottom : std::min(bottom, lineBottom);
        first = false;
    }
    return {std::ceil(w), std::ceil(top - bottom)};
}

void drawText(GraphicsContext& c, const AttributedString& text, Point baselineOrigin) {
    TextFrame frame = TextFrame::make(text, Rect{0, 0, 1e7, 1e7});
    if (frame.lines().empty()) return;
    // Moves the frame so that its first baseline starts at the point.
    Point first = frame.lines().front().origin;
    frame.setOrigin({baselineOrigin.x - first.x, baselineOrigin.y - first.y});
    frame.draw(c);
}

}  // namespace platform
