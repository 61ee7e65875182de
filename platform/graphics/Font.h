#pragma once
// Fonts: a face at a point size, with an optional glyph matrix (a shear for a synthetic oblique). Sizes are in
// points, which are pixels at scale 1. The system font is DejaVu Sans (fonts-dejavu-core), so metrics are the same on
// every machine that runs the tests.
#include "platform/graphics/Geometry.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class Font {
public:
    // Symbolic traits, with the platform's bit values.
    enum Trait : uint32_t { italicTrait = 1u << 0, boldTrait = 1u << 1, monoSpaceTrait = 1u << 10 };
    enum class Weight { regular, medium, semibold, bold };

    static Font systemFont(double size, Weight weight = Weight::regular);
    static Font boldSystemFont(double size) { return systemFont(size, Weight::bold); }
    // The system font with digits of one width (DejaVu's digits already are).
    static Font monospacedDigitSystemFont(double size, Weight weight = Weight::regular);
    static Font userFixedPitchFont(double size);
    // A font by family name, PostScript name ("DejaVuSans-Bold") or full name ("DejaVu Sans Bold"), matched without
    // regard to case; nothing when no installed or registered face has that name.
    static std::optional<Font> named(std::string_view name, double size);
    static double systemFontSize() { return 13; }
    // The size menus draw their items at.
    static double menuFontSize() { return 14; }

    // Makes the faces of a font file (TrueType, OpenType, collections) available by name for the life of the
    // process; returns their family names, none when the data holds no font.
    static std::vector<std::string> registerFontData(const std::string& bytes);
    static std::vector<std::string> registerFontFile(const std::filesystem::path& path);
    static std::vector<std::string> availableFamilies();

    double pointSize() const;
    std::string familyName() const;
    std::string postScriptName() const;
    std::string styleName() const;
    uint32_t symbolicTraits() const;
    bool isBold() const { return symbolicTraits() & boldTrait; }
    bool isItalic() const { return symbolicTraits() & italicTrait; }
    bool hasMonospacedDigits() const;
    // The glyph matrix applied to outlines in glyph space (y up); identity unless slanted.
    AffineTransform matrix() const;

    // The same face at another size.
    Font withSize(double size) const;
    // A face of the same family with the given traits set in `mask` turned to the values in `traits`; nothing when
    // the family has no such face (no synthesis here).
    std::optional<Font> withSymbolicTraits(uint32_t traits, uint32_t mask) const;
    Font withMatrix(const AffineTransform& m) const;
    Font withMonospacedDigits(bool on) const;

    double ascent() const;
    double descent() const;   // positive, below the baseline
    double leading() const;
    double capHeight() const;
    double xHeight() const;
    double underlinePosition() const;   // top edge of the underline; negative: below the baseline
    double underlineThickness() const;
    // Advance width of a text on one line with this font alone (fallback faces included).
    double advance(std::u16string_view text) const;

    bool operator==(const Font& other) const;
    std::string description() const;

    struct Data;
    const Data& data() const { return *data_; }
    explicit Font(std::shared_ptr<const Data> d) : data_(std::move(d)) {}

private:
    std::shared_ptr<const Data> data_;
};

}  // namespace platform
