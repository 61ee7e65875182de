#include "platform/graphics/Font.h"

#include "platform/graphics/QtSupport.h"
#include "platform/foundation/NumberText.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QRawFont>
#include <QTextLayout>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>

namespace platform {
using namespace qtsupport;

namespace {

const char* const systemFamily = "DejaVu Sans";
const char* const fixedFamily = "DejaVu Sans Mono";

bool isRegularStyle(const QString& s) {
    auto l = s.toLower();
    return l == "regular" || l == "book" || l == "normal" || l == "roman";
}

std::string lower(std::string_view s) {
    std::string r(s);
    for (auto& c : r) c = char(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

std::string withoutSpaces(const QString& s) {
    std::string r = s.toStdString();
    r.erase(std::remove(r.begin(), r.end(), ' '), r.end());
    return r;
}

uint32_t traitsOf(const QString& family, const QString& style) {
    uint32_t t = 0;
    if (QFontDatabase::weight(family, style) >= QFont::DemiBold) t |= Font::boldTrait;
    // An oblique face is the family's italic too (DejaVu Sans has no other); the font database calls only "Italic"
    // faces italic.
    if (QFontDatabase::italic(family, style) || style.contains("Oblique", Qt::CaseInsensitive)) t |= Font::italicTrait;
    if (QFontDatabase::isFixedPitch(family, style)) t |= Font::monoSpaceTrait;
    return t;
}

// Face index for look-ups by PostScript or full name; rebuilt after registrations.
struct NameIndex {
    std::mutex mutex;
    std::map<std::string, std::pair<QString, QString>> byName;  // lower-cased name -> (family, style)
    bool valid = false;

    void invalidate() {
        std::lock_guard lock(mutex);
        valid = false;
    }
    std::optional<std::pair<QString, QString>> find(const std::string& key) {
        std::lock_guard lock(mutex);
        if (!valid) {
            byName.clear();
            for (const auto& family : QFontDatabase::families()) {
                auto styles = QFontDatabase::styles(family);
                for (const auto& style : styles) {
                    auto face = std::make_pair(family, style);
                    std::string fam = family.toStdString();
                    std::string ps = withoutSpaces(family);
                    if (isRegularStyle(style)) {
                        byName.emplace(lower(ps), face);
                        byName.emplace(lower(ps + "-" + withoutSpaces(style)), face);
                        byName.emplace(lower(fam + " " + style.toStdString()), face);
                    } else {
                        byName.emplace(lower(ps + "-" + withoutSpaces(style)), face);
                        byName.emplace(lower(fam + " " + style.toStdString()), face);
                    }
                }
            }
            valid = true;
        }
        auto it = byName.find(key);
        if (it == byName.end()) return std::nullopt;
        return it->second;
    }
};

NameIndex& nameIndex() {
    static NameIndex index;
    return index;
}

// Fonts already resolved, by family, style, size, matrix and digits, and the regular style of each family asked
// for: resolving a face in Qt's font database costs far more than a label's drawing, and labels ask for their
// fonts each time they draw. Both are forgotten when a font is registered.
struct ResolvedFonts {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<const Font::Data>> fonts;
    std::map<QString, QString> regularStyles;
    std::optional<QString> hanFamily, hangulFamily;
    std::map<std::pair<QString, QString>, double> hangulScales;
    void invalidate() {
        std::lock_guard lock(mutex);
        fonts.clear();
        regularStyles.clear();
        hanFamily.reset();
        hangulFamily.reset();
        hangulScales.clear();
    }
};

ResolvedFonts& resolvedFonts() {
    static ResolvedFonts cache;
    return cache;
}

constexpr size_t kResolvedFontLimit = 512;  // a run that asks for ever new sizes starts again rather than grow

QString computeRegularStyle(const QString& family);

QString regularStyle(const QString& family) {
    auto& cache = resolvedFonts();
    {
        std::lock_guard lock(cache.mutex);
        if (auto it = cache.regularStyles.find(family); it != cache.regularStyles.end()) return it->second;
    }
    QString style = computeRegularStyle(family);
    std::lock_guard lock(cache.mutex);
    if (cache.regularStyles.size() >= kResolvedFontLimit) cache.regularStyles.clear();
    cache.regularStyles[family] = style;
    return style;
}

// The regular face of a family: the style nearest weight 400 and upright.
QString computeRegularStyle(const QString& family) {
    QString best;
    int bestScore = 1 << 30;
    for (const auto& style : QFontDatabase::styles(family)) {
        int score = std::abs(QFontDatabase::weight(family, style) - 400) + (QFontDatabase::italic(family, style) ? 1000 : 0);
        if (style.contains("Condensed", Qt::CaseInsensitive)) score += 500;
        if (score < bestScore) bestScore = score, best = style;
    }
    return best;
}

// ---- Hangul beside Han
//
// A font without Korean or Chinese letters leaves them to the system's fallback, which takes for each script the font
// its language prefers: side by side, a Korean font's syllables may be drawn a good deal smaller than a Chinese
// font's ideographs at the same size. Here both scripts get a family chosen once (the first the font database names
// for the script that has all the probe letters), Han through the font's family list and Hangul as a font of its
// own, sized so that its tallest probe syllable stands as tall as the tallest probe ideograph of the font that
// draws Han beside it. Called with the text lock held.

constexpr char16_t kHangulProbes[] = u"한국글률";
constexpr char16_t kHanProbes[] = u"漢國字書";

bool hasAll(const QRawFont& raw, std::u16string_view letters) {
    return raw.isValid() && std::all_of(letters.begin(), letters.end(), [&](char16_t c) { return raw.supportsCharacter(QChar(c)); });
}

QString firstFamilyWith(std::initializer_list<QFontDatabase::WritingSystem> systems, std::u16string_view letters) {
    for (auto system : systems)
        for (const auto& family : QFontDatabase::families(system)) {
            QFont font(family);
            if (QFontInfo(font).family() != family) continue;
            if (hasAll(QRawFont::fromFont(font), letters)) return family;
        }
    return {};
}

// The tallest ink among the letters, in pixels of the family at 100 pixels.
double tallestInk(const QString& family, std::u16string_view letters) {
    QFont font(family);
    font.setPixelSize(100);
    const QRawFont raw = QRawFont::fromFont(font);
    double tallest = 0;
    for (char16_t c : letters) {
        const auto glyphs = raw.glyphIndexesForString(QString(QChar(c)));
        if (!glyphs.isEmpty()) tallest = std::max(tallest, raw.boundingRect(glyphs.front()).height());
    }
    return tallest;
}

template <class Compute>
QString cachedFamily(std::optional<QString> ResolvedFonts::*slot, Compute compute) {
    auto& cache = resolvedFonts();
    {
        std::lock_guard lock(cache.mutex);
        if (cache.*slot) return *(cache.*slot);
    }
    QString family = compute();
    std::lock_guard lock(cache.mutex);
    cache.*slot = family;
    return family;
}

QString hanFamily() {
    return cachedFamily(&ResolvedFonts::hanFamily, [] {
        return firstFamilyWith({QFontDatabase::SimplifiedChinese, QFontDatabase::TraditionalChinese,
                                QFontDatabase::Japanese, QFontDatabase::Korean},
                               kHanProbes);
    });
}

QString hangulFamily() {
    return cachedFamily(&ResolvedFonts::hangulFamily, [] { return firstFamilyWith({QFontDatabase::Korean}, kHangulProbes); });
}

// How much larger than the text's size Hangul is drawn beside Han drawn in `han`, in `hangul` (1 when alike).
double hangulScale(const QString& hangul, const QString& han) {
    auto& cache = resolvedFonts();
    const auto key = std::make_pair(hangul, han);
    {
        std::lock_guard lock(cache.mutex);
        if (auto it = cache.hangulScales.find(key); it != cache.hangulScales.end()) return it->second;
    }
    const double hangulInk = tallestInk(hangul, kHangulProbes), hanInk = tallestInk(han, kHanProbes);
    double scale = hangulInk > 0 && hanInk > 0 ? std::clamp(hanInk / hangulInk, 0.8, 1.5) : 1.0;
    if (std::abs(scale - 1) < 0.04) scale = 1;
    std::lock_guard lock(cache.mutex);
    cache.hangulScales[key] = scale;
    return scale;
}

// Hangul syllables and letters (jamo, compatibility jamo and their extensions); Han ideographs of the basic
// multilingual plane (radicals, the unified ideographs, extension A and the compatibility ideographs).
enum class Script { other, hangul, han };
Script scriptOf(char16_t c) {
    if ((c >= 0x1100 && c <= 0x11FF) || (c >= 0x3130 && c <= 0x318F) || (c >= 0xA960 && c <= 0xA97F) ||
        (c >= 0xAC00 && c <= 0xD7FF))
        return Script::hangul;
    if ((c >= 0x2E80 && c <= 0x2FDF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
        (c >= 0xF900 && c <= 0xFAFF))
        return Script::han;
    return Script::other;
}

Font make(const QString& family, const QString& style, double size, AffineTransform matrix = {}, bool mono = false) {
    char numbers[160];
    platform::cSnprintf(numbers, sizeof numbers, "|%a|%a|%a|%a|%a|%a|%a|%d", size, matrix.a, matrix.b, matrix.c, matrix.d,
                  matrix.tx, matrix.ty, mono ? 1 : 0);
    const std::string key = family.toStdString() + '|' + style.toStdString() + numbers;
    auto& cache = resolvedFonts();
    {
        std::lock_guard lock(cache.mutex);
        if (auto it = cache.fonts.find(key); it != cache.fonts.end()) return Font(it->second);
    }
    std::lock_guard lock(textMutex());
    auto d = std::make_shared<Font::Data>();
    QFont f = QFontDatabase::font(family, style, 12);
    if (f.family() != family) f.setFamily(family);
    f.setPointSizeF(size > 0 ? size : 0.001);
    f.setHintingPreference(QFont::PreferNoHinting);
    f.setKerning(true);
    d->font = QFont(f, pointDevice());
    d->raw = QRawFont::fromFont(d->font);
    const bool ownHan = hasAll(d->raw, kHanProbes), ownHangul = hasAll(d->raw, kHangulProbes);
    const QString han = ownHan ? family : hanFamily();
    if (const QString hangul = ownHangul ? QString() : hangulFamily(); !hangul.isEmpty() && !han.isEmpty()) {
        QFont k = f;
        k.setFamilies({hangul});
        k.setPointSizeF(f.pointSizeF() * hangulScale(hangul, han));
        d->hangul = QFont(k, pointDevice());
        if (!ownHan) {
            QFont h = f;
            h.setFamilies({han});
            d->han = QFont(h, pointDevice());
        }
    }
    d->family = family.toStdString();
    d->style = style.toStdString();
    d->size = size;
    d->matrix = matrix;
    d->monospacedDigits = mono;
    d->traits = traitsOf(family, style);
    {
        std::lock_guard cacheLock(cache.mutex);
        if (cache.fonts.size() >= kResolvedFontLimit) cache.fonts.clear();
        cache.fonts[key] = d;
    }
    return Font(std::move(d));
}

std::optional<QString> familyNamed(std::string_view name) {
    auto key = lower(name);
    for (const auto& family : QFontDatabase::families())
        if (lower(family.toStdString()) == key) return family;
    return std::nullopt;
}

uint16_t be16(const QByteArray& b, int at) {
    return uint16_t(uint8_t(b[at]) << 8 | uint8_t(b[at + 1]));
}

// PostScript name (name id 6) from a face's "name" table.
std::string postScriptNameFromTable(const QByteArray& table) {
    if (table.size() < 6) return {};
    int count = be16(table, 2), stringOffset = be16(table, 4);
    for (int i = 0; i < count; ++i) {
        int rec = 6 + i * 12;
        if (rec + 12 > table.size()) break;
        int platformId = be16(table, rec), nameId = be16(table, rec + 6);
        int length = be16(table, rec + 8), offset = be16(table, rec + 10);
        if (nameId != 6) continue;
        int start = stringOffset + offset;
        if (start < 0 || start + length > table.size()) continue;
        std::string out;
        if (platformId == 1) {
            out.assign(table.constData() + start, size_t(length));
        } else {
            for (int k = 0; k + 1 < length; k += 2) out.push_back(char(be16(table, start + k) & 0x7f));
        }
        if (!out.empty()) return out;
    }
    return {};
}

}  // namespace

namespace qtsupport {
Font fontFromRaw(const QRawFont& raw, const AffineTransform& matrix, bool monospacedDigits) {
    std::lock_guard lock(textMutex());
    auto d = std::make_shared<Font::Data>();
    d->raw = raw;
    QString family = raw.familyName(), style = raw.styleName();
    QFont f(family);
    f.setStyleName(style);
    f.setPointSizeF(raw.pixelSize());
    d->font = QFont(f, pointDevice());
    d->family = family.toStdString();
    d->style = style.toStdString();
    d->size = raw.pixelSize();
    d->matrix = matrix;
    d->monospacedDigits = monospacedDigits;
    if (raw.weight() >= QFont::DemiBold) d->traits |= Font::boldTrait;
    if (raw.style() != QFont::StyleNormal) d->traits |= Font::italicTrait;
    return Font(std::move(d));
}
}  // namespace qtsupport

Font Font::systemFont(double size, Weight weight) {
    ensureGui();
    QString family = systemFamily;
    QString style = weight == Weight::bold || weight == Weight::semibold ? QString("Bold") : regularStyle(family);
    if (!QFontDatabase::styles(family).contains(style)) style = regularStyle(family);
    return make(family, style, size);
}

Font Font::monospacedDigitSystemFont(double size, Weight weight) {
    return systemFont(size, weight).withMonospacedDigits(true);
}

Font Font::userFixedPitchFont(double size) {
    ensureGui();
    return make(fixedFamily, regularStyle(fixedFamily), size);
}

std::optional<Font> Font::named(std::string_view name, double size) {
    ensureGui();
    if (name.empty()) return std::nullopt;
    if (auto family = familyNamed(name)) {
        auto style = regularStyle(*family);
        if (style.isEmpty()) return std::nullopt;
        return make(*family, style, size);
    }
    if (auto face = nameIndex().find(lower(name))) return make(face->first, face->second, size);
    return std::nullopt;
}

std::vector<std::string> Font::registerFontData(const std::string& bytes) {
    ensureGui();
    int id = QFontDatabase::addApplicationFontFromData(QByteArray(bytes.data(), qsizetype(bytes.size())));
    std::vector<std::string> families;
    if (id < 0) return families;
    for (const auto& f : QFontDatabase::applicationFontFamilies(id)) families.push_back(f.toStdString());
    nameIndex().invalidate();
    resolvedFonts().invalidate();
    return families;
}

std::vector<std::string> Font::registerFontFile(const std::filesystem::path& path) {
    ensureGui();
    int id = QFontDatabase::addApplicationFont(QString::fromStdString(path.string()));
    std::vector<std::string> families;
    if (id < 0) return families;
    for (const auto& f : QFontDatabase::applicationFontFamilies(id)) families.push_back(f.toStdString());
    nameIndex().invalidate();
    resolvedFonts().invalidate();
    return families;
}

std::vector<std::string> Font::availableFamilies() {
    ensureGui();
    std::vector<std::string> out;
    for (const auto& f : QFontDatabase::families()) out.push_back(f.toStdString());
    return out;
}

double Font::pointSize() const { return data_->size; }
std::string Font::familyName() const { return data_->family; }
std::string Font::styleName() const { return data_->style; }
uint32_t Font::symbolicTraits() const { return data_->traits; }
bool Font::hasMonospacedDigits() const { return data_->monospacedDigits; }
AffineTransform Font::matrix() const { return data_->matrix; }

std::string Font::postScriptName() const {
    std::unique_lock lock(textMutex());
    auto name = postScriptNameFromTable(data_->raw.fontTable("name"));
    lock.unlock();
    if (!name.empty()) return name;
    QString style = QString::fromStdString(data_->style);
    std::string ps = withoutSpaces(QString::fromStdString(data_->family));
    return isRegularStyle(style) ? ps : ps + "-" + withoutSpaces(style);
}

Font Font::withSize(double size) const {
    return make(QString::fromStdString(data_->family), QString::fromStdString(data_->style), size, data_->matrix,
                data_->monospacedDigits);
}

std::optional<Font> Font::withSymbolicTraits(uint32_t traits, uint32_t mask) const {
    uint32_t want = (data_->traits & ~mask) | (traits & mask);
    bool wantBold = want & boldTrait, wantItalic = want & italicTrait;
    QString family = QString::fromStdString(data_->family);
    QString best;
    int bestScore = 1 << 30;
    for (const auto& style : QFontDatabase::styles(family)) {
        uint32_t t = traitsOf(family, style);
        if (bool(t & boldTrait) != wantBold || bool(t & italicTrait) != wantItalic) continue;
        int score = std::abs(QFontDatabase::weight(family, style) - (wantBold ? 700 : 400));
        if (style.contains("Condensed", Qt::CaseInsensitive)) score += 500;
        if (score < bestScore) bestScore = score, best = style;
    }
    if (best.isEmpty()) return std::nullopt;
    return make(family, best, data_->size, {}, data_->monospacedDigits);
}

Font Font::withMatrix(const AffineTransform& m) const {
    auto d = std::make_shared<Data>(*data_);
    d->matrix = m;
    return Font(std::move(d));
}

Font Font::withMonospacedDigits(bool on) const {
    auto d = std::make_shared<Data>(*data_);
    d->monospacedDigits = on;
    return Font(std::move(d));
}

double Font::ascent() const { return data_->raw.ascent(); }
double Font::descent() const { return data_->raw.descent(); }
double Font::leading() const { return data_->raw.leading(); }
double Font::capHeight() const { return data_->raw.capHeight(); }
double Font::xHeight() const { return data_->raw.xHeight(); }
namespace {
// Underline metrics from the face's "post" table, in points (the engine's values are rounded to pixels).
std::optional<std::pair<double, double>> postUnderline(const QRawFont& raw) {
    std::lock_guard lock(textMutex());
    QByteArray post = raw.fontTable("post");
    double units = raw.unitsPerEm();
    if (post.size() < 12 || !(units > 0)) return std::nullopt;
    auto position = int16_t(be16(post, 8)), thickness = int16_t(be16(post, 10));
    double scale = raw.pixelSize() / units;
    return std::make_pair(position * scale, std::max<double>(thickness, 1) * scale);
}
}  // namespace

double Font::underlinePosition() const {
    if (auto u = postUnderline(data_->raw)) return u->first;
    return -data_->raw.underlinePosition();
}
double Font::underlineThickness() const {
    if (auto u = postUnderline(data_->raw)) return u->second;
    return data_->raw.lineThickness();
}

void forEachFontPiece(const Font::Data& font, const char16_t* text, size_t from, size_t to,
                      const std::function<void(size_t from, size_t to, const QFont& font)>& piece) {
    if (from >= to) return;
    if (!font.hangul) {
        piece(from, to, font.font);
        return;
    }
    auto fontOf = [&](Script script) -> const QFont& {
        if (script == Script::hangul) return *font.hangul;
        if (script == Script::han && font.han) return *font.han;
        return font.font;
    };
    size_t start = from;
    for (size_t i = from + 1; i <= to; ++i)
        if (i == to || scriptOf(text[i]) != scriptOf(text[start])) {
            piece(start, i, fontOf(scriptOf(text[start])));
            start = i;
        }
}

double Font::advance(std::u16string_view text) const {
    std::lock_guard lock(textMutex());
    QTextLayout layout(QString::fromUtf16(text.data(), qsizetype(text.size())), data_->font, pointDevice());
    if (data_->hangul) {
        QList<QTextLayout::FormatRange> formats;
        forEachFontPiece(*data_, text.data(), 0, text.size(), [&](size_t from, size_t to, const QFont& font) {
            QTextLayout::FormatRange f;
            f.start = int(from);
            f.length = int(to - from);
            f.format.setFont(font);
            formats.push_back(f);
        });
        layout.setFormats(formats);
    }
    QTextOption option;
    option.setUseDesignMetrics(true);
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    auto line = layout.createLine();
    layout.endLayout();
    return line.isValid() ? line.horizontalAdvance() : 0;
}

bool Font::operator==(const Font& o) const {
    if (data_ == o.data_) return true;
    return data_->family == o.data_->family && data_->style == o.data_->style && data_->size == o.data_->size &&
           data_->matrix == o.data_->matrix && data_->monospacedDigits == o.data_->monospacedDigits;
}

std::string Font::description() const {
    char size[32];
    platform::cSnprintf(size, sizeof size, "%g", data_->size);
    std::string s = data_->family + " " + data_->style + " " + size;
    if (!data_->matrix.isIdentity()) s += " slanted";
    return s;
}

}  // namespace platform
