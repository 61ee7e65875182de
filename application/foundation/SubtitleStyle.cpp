#include "application/foundation/SubtitleStyle.h"

#include "application/values/OmbrelError.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/graphics/Font.h"

namespace tavren {

using platform::Color;
using platform::Data;

Data archivedColor(const Color& color) {
    return platform::archivedColorData({color.red, color.green, color.blue, color.alpha});
}

std::optional<Color> unarchivedColor(const Data& data) {
    auto c = platform::unarchivedColorData(data);
    if (!c) return std::nullopt;
    return Color::rgb(c->red, c->green, c->blue, c->alpha);
}

SubtitleStyle::SubtitleStyle() : fontName(platform::Font::systemFont(platform::Font::systemFontSize()).postScriptName()) {}

const SubtitleStyle& SubtitleStyle::statusMessagePreset() {
    static const SubtitleStyle preset = [] {
        SubtitleStyle s;
        s.fontSize = 13;
        s.textColor = Color::rgb8(255, 204, 0);  // the system yellow
        s.textColor2 = Color::whiteColor();
        s.textAlignment = left;
        return s;
    }();
    return preset;
}

const SubtitleStyle& SubtitleStyle::fullScreenTimePreset() {
    static const SubtitleStyle preset = [] {
        SubtitleStyle s;
        s.fontName = monospacedDigitFontName;
        s.fontSize = 6;
        s.fontSizeMin = 15;
        s.fontSizeMax = 100;
        s.textColor = Color::white(2.0 / 3.0);  // light grey
        s.textColor2 = Color::white(2.0 / 3.0);
        s.outlineColor = Color::black();
        s.outlineWidth = 1;
        s.shadowColor = Color::black();
        s.shadowRadius = 0;
        s.shadowOffset = 0;
        s.shadowAngle = 315;
        s.shadowDepth = 0;
        s.boxStyle = BoxStyle::bounds;
        s.boxColor = Color::white(0, 0.5);
        s.boxMargin = {1.5, 1.0};
        s.boxCornerRadius = 1.5;
        s.textAlignment = right;
        s.lineSpacing = 0;
        return s;
    }();
    return preset;
}

void SubtitleStyle::encode(platform::KeyedEncodingContainer& c) const {
    c.encode("fontName", fontName);
    c.encode("fontSize", fontSize);
    c.encode("fontSizeMin", fontSizeMin);
    c.encode("fontSizeMax", fontSizeMax);
    c.encode("textColor", archivedColor(textColor));
    if (textColor2) c.encode("textColor2", archivedColor(*textColor2));
    c.encode("outlineColor", archivedColor(outlineColor));
    c.encode("outlineWidth", outlineWidth);
    c.encode("shadowColor", archivedColor(shadowColor));
    c.encode("shadowRadius", shadowRadius);
    c.encode("shadowOffset", shadowOffset);
    c.encode("shadowAngle", shadowAngle);
    c.encode("shadowDepth", shadowDepth);
    c.encode("boxStyle", static_cast<int64_t>(boxStyle));
    c.encode("boxColor", archivedColor(boxColor));
    c.encode("boxMargin", std::vector<double>{boxMargin.width, boxMargin.height});
    c.encode("boxCornerRadius", boxCornerRadius);
    c.encode("textAlignment", textAlignment);
    c.encode("lineSpacing", lineSpacing);
}

namespace {
Color requiredColor(const platform::KeyedDecodingContainer& c, const char* key) {
    auto color = unarchivedColor(c.decode<Data>(key));
    if (!color) throw OmbrelError(OmbrelError::invalidFormat);
    return *color;
}
}  // namespace

SubtitleStyle SubtitleStyle::decode(const platform::KeyedDecodingContainer& c) {
    SubtitleStyle s;
    s.fontName = c.decode<std::string>("fontName");
    s.fontSize = c.decode<double>("fontSize");
    s.fontSizeMin = c.decode<double>("fontSizeMin");
    s.fontSizeMax = c.decode<double>("fontSizeMax");
    s.textColor = requiredColor(c, "textColor");
    s.textColor2.reset();
    try {
        if (auto data = c.decodeIfPresent<Data>("textColor2")) s.textColor2 = unarchivedColor(*data);
    } catch (const platform::DecodingError&) {
        // a second colour that is not a colour archive reads as none
    }
    s.outlineColor = requiredColor(c, "outlineColor");
    s.outlineWidth = c.decode<double>("outlineWidth");
    s.shadowColor = requiredColor(c, "shadowColor");
    s.shadowRadius = c.decode<double>("shadowRadius");
    s.shadowOffset = c.decode<double>("shadowOffset");
    s.shadowAngle = c.decode<double>("shadowAngle");
    s.shadowDepth = c.decode<int64_t>("shadowDepth");
    const int64_t box = c.decode<int64_t>("boxStyle");
    s.boxStyle = box >= 0 && box <= 3 ? static_cast<BoxStyle>(box) : BoxStyle::none;
    s.boxColor = requiredColor(c, "boxColor");
    const auto margin = c.decode<std::vector<double>>("boxMargin");
    if (margin.size() != 2) platform::coding::throwCorrupted(c.codingPath(), "boxMargin must hold a width and a height");
    s.boxMargin = {margin[0], margin[1]};
    s.boxCornerRadius = c.decode<double>("boxCornerRadius");
    s.textAlignment = c.decode<int64_t>("textAlignment");
    s.lineSpacing = c.decode<double>("lineSpacing");
    return s;
}

bool operator==(const SubtitleStyle& a, const SubtitleStyle& b) {
    return a.fontName == b.fontName && a.fontSize == b.fontSize && a.fontSizeMin == b.fontSizeMin &&
           a.fontSizeMax == b.fontSizeMax && a.textColor == b.textColor && a.textColor2 == b.textColor2 &&
           a.outlineColor == b.outlineColor && a.outlineWidth == b.outlineWidth && a.shadowColor == b.shadowColor &&
           a.shadowRadius == b.shadowRadius && a.shadowOffset == b.shadowOffset && a.shadowAngle == b.shadowAngle &&
           a.shadowDepth == b.shadowDepth && a.boxStyle == b.boxStyle && a.boxColor == b.boxColor &&
           a.boxMargin == b.boxMargin && a.boxCornerRadius == b.boxCornerRadius &&
           a.textAlignment == b.textAlignment && a.lineSpacing == b.lineSpacing;
}

const std::vector<std::pair<std::string, SubtitleStyle>>& subtitleStylePresets() {
    static const std::vector<std::pair<std::string, SubtitleStyle>> presets = [] {
        std::vector<std::pair<std::string, SubtitleStyle>> list;
        list.emplace_back("Default", SubtitleStyle());
        SubtitleStyle lineBoxed;
        lineBoxed.boxStyle = SubtitleStyle::BoxStyle::line;
        lineBoxed.shadowRadius = 0;
        lineBoxed.outlineWidth = 0;
        list.emplace_back("Line Boxed", lineBoxed);
        SubtitleStyle boundingBoxed;
        boundingBoxed.boxStyle = SubtitleStyle::BoxStyle::bounds;
        boundingBoxed.shadowRadius = 0;
        boundingBoxed.outlineWidth = 0;
        list.emplace_back("Bounding Boxed", boundingBoxed);
        SubtitleStyle noShadow;
        noShadow.shadowRadius = 0;
        noShadow.shadowOffset = 0;
        noShadow.shadowDepth = 1;
        noShadow.outlineWidth = 2;
        list.emplace_back("No Shadow", noShadow);
        SubtitleStyle dark;
        dark.textColor = platform::Color::black();
        dark.outlineColor = platform::Color::white(0.5);
        dark.shadowColor = platform::Color::white(0.5);
        list.emplace_back("Dark", dark);
        return list;
    }();
    return presets;
}


}  // namespace tavren
