#pragma once
// Private to platform/graphics: the QtGui side of fonts, images and contexts.
#include "platform/graphics/Color.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/Geometry.h"
#include "platform/graphics/Path.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainterPath>
#include <QRawFont>
#include <QTransform>

#include <functional>
#include <mutex>
#include <optional>

namespace platform::qtsupport {

// Makes sure a QGuiApplication exists (offscreen when there is no display) and the DejaVu faces are registered.
// The application's Qt host creates its own QApplication first; this only fills in for programs without one.
void ensureGui();

// Held while Qt's text machinery (layout, font engines, glyph outlines) is used: its objects are reentrant, not
// thread-safe, and fonts are shared between threads here. Recursive: drawing lays out ruby text.
std::recursive_mutex& textMutex();

// A paint device of 72 dots per inch, so that a font's point size is its pixel size.
const QPaintDevice* pointDevice();

inline QTransform toQt(const AffineTransform& t) { return QTransform(t.a, t.b, t.c, t.d, t.tx, t.ty); }
inline AffineTransform fromQt(const QTransform& t) { return {t.m11(), t.m12(), t.m21(), t.m22(), t.dx(), t.dy()}; }
inline QColor toQt(const Color& c) { return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.alpha)); }
QPainterPath toQt(const Path& p);
// A Font for a face the text layout picked (a fallback face included), keeping a glyph matrix.
Font fontFromRaw(const QRawFont& raw, const AffineTransform& matrix, bool monospacedDigits);
Path fromQt(const QPainterPath& p);

}  // namespace platform::qtsupport

namespace platform {

struct Font::Data {
    QFont font;        // resolved for pointDevice()
    QRawFont raw;
    std::string family;
    std::string style;
    double size = 0;
    AffineTransform matrix;
    bool monospacedDigits = false;
    uint32_t traits = 0;
    // The fonts Hangul and Han letters are drawn in when this font has none of them: chosen together, the Hangul
    // font sized so that its letters stand as tall as the Han beside them.
    std::optional<QFont> hangul, han;
};

// Splits text[from, to) drawn in a font into pieces of one font each: Hangul and Han in the font's Hangul and Han
// fonts where it has them, the rest in the font itself.
void forEachFontPiece(const Font::Data& font, const char16_t* text, size_t from, size_t to,
                      const std::function<void(size_t from, size_t to, const QFont& font)>& piece);

}  // namespace platform
