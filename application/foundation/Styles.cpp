#include "application/foundation/Styles.h"

#include <mutex>

#include "application/foundation/Settings.h"
#include "platform/appkit/Drawing.h"
#include "platform/appkit/Window.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/graphics/TextAttributes.h"

namespace tavren {

using platform::Color;
using platform::Font;

namespace {
Color gray() { return Color::white(0.5); }
Color lightGray() { return Color::white(2.0 / 3); }
Color darkGray() { return Color::white(1.0 / 3); }
Color accent() { return platform::SystemColor::controlAccentColor(); }

TextStyleTable table(const Font& font, const Color (&colors)[6], const Color& box, const Color& emboxBox) {
    TextStyleTable t;
    const TextStyleKey keys[] = {TextStyleKey::normal, TextStyleKey::static_, TextStyleKey::dimmed,
                                 TextStyleKey::tinted, TextStyleKey::boxed,   TextStyleKey::emboxed};
    for (int i = 0; i < 6; ++i) {
        std::optional<Color> boxColor;
        if (keys[i] == TextStyleKey::boxed) boxColor = box;
        if (keys[i] == TextStyleKey::emboxed) boxColor = emboxBox;
        t.emplace(keys[i], TextStyle{font, colors[i], boxColor});
    }
    return t;
}

// Light and dark columns: the theme decides by equality with light.
bool isLight(Theme theme) { return theme == Theme::light; }
}  // namespace

const Color& yellowHighlightColor() {
    static const Color yellow = Color::rgb(1, 1, 0, 1);
    return yellow;
}

Font menuFont(double size) { return Font::systemFont(size > 0 ? size : Font::menuFontSize()); }

Font menuBarFont(double size) { return Font::systemFont(size > 0 ? size : 14); }

TextStyleTable TextStyle::menuStyles(const Font& font, Theme theme) {
    if (isLight(theme)) {
        const Color colors[6] = {Color::black(), gray(), lightGray(), accent(), Color::whiteColor(), yellowHighlightColor()};
        return table(font, colors, Color::white(0.6, 0.8), Color::white(0.6, 0.8));
    }
    const Color colors[6] = {platform::SystemColor::selectedMenuItemTextColor(), lightGray(), darkGray(), accent(),
                             Color::whiteColor(), yellowHighlightColor()};
    return table(font, colors, Color::white(0.2, 0.8), Color::white(0.2, 0.8));
}

TextStyleTable TextStyle::panelStyles(Theme theme) {
    Font font = Font::systemFont(Font::systemFontSize());
    if (isLight(theme)) {
        const Color colors[6] = {Color::black(), Color::white(0.5, 1), darkGray(), accent(), Color::black(), yellowHighlightColor()};
        return table(font, colors, Color::white(0.8, 0.8), Color::white(0.8, 0.8));
    }
    const Color colors[6] = {Color::whiteColor(), Color::white(1, 0.5), lightGray(), accent(), Color::whiteColor(), yellowHighlightColor()};
    return table(font, colors, Color::white(0.5, 0.8), Color::white(0.5, 0.8));
}

std::vector<TextStyle> textStyles(const std::vector<TextStyleKey>& keys, const TextStyleTable& t) {
    std::vector<TextStyle> list;
    for (auto key : keys) {
        auto it = t.find(key);
        if (it != t.end()) list.push_back(it->second);
    }
    return list;
}

platform::Attributes makeTextAttributes(const Font& font, const Color& color, const std::optional<Color>& boxColor) {
    platform::Attributes a;
    a[platform::TextAttribute::font] = font;
    a[platform::TextAttribute::foregroundColor] = color;
    if (boxColor) a[platform::TextAttribute::backgroundColor] = *boxColor;
    return a;
}

namespace {
FilterColors filterColorsFor(Theme theme) {
    if (isLight(theme)) return {yellowHighlightColor(), Color::black().withAlpha(0.5)};
    return {Color::rgb(0, 0, 0.2, 1), yellowHighlightColor().withAlpha(0.5)};
}
}  // namespace

MenuStyle::MenuStyle(Theme theme)
    : filterColors_(filterColorsFor(theme)), textStyles_(TextStyle::menuStyles(menuFont(0), theme)) {}

PanelStyle::PanelStyle(Theme theme)
    : theme_(isLight(theme) ? Theme::light : Theme::dark),
      textColor_(isLight(theme) ? Color::black() : Color::whiteColor()),
      toolTipColors_{isLight(theme) ? Color::black() : Color::whiteColor(),
                     isLight(theme) ? Color::white(0.8, 1) : Color::white(0.3, 1)},
      buttonColors_{isLight(theme) ? Color::white(0, 0.1) : Color::white(1, 0.1),
                    {isLight(theme) ? darkGray() : gray(), lightGray()}},
      groupBackgroundColor_(isLight(theme) ? Color::white(0, 0.15) : Color::white(1, 0.15)),
      filterColors_(filterColorsFor(theme)),
      textStyles_(TextStyle::panelStyles(theme)) {}

std::shared_ptr<MenuStyle> menuStyle(const platform::Window* window) {
    if (auto styled = dynamic_cast<const WindowStyles*>(window)) return styled->menuStyle();
    return std::make_shared<MenuStyle>(Theme::dark);
}

std::shared_ptr<PanelStyle> panelStyle(const platform::Window* window) {
    if (auto styled = dynamic_cast<const WindowStyles*>(window)) return styled->panelStyle();
    return std::make_shared<PanelStyle>(Theme::dark);
}

MenuTextStyles& sharedMenuTextStyles() {
    static MenuTextStyles* styles = [] {
        auto* s = new MenuTextStyles();
        s->menuBarTextStyles = TextStyle::menuStyles(menuBarFont(0), currentTheme(*platform::UserDefaults::standard()));
        return s;
    }();
    return *styles;
}

void refillSharedMenuTextStyles(Theme theme) {
    auto& s = sharedMenuTextStyles();
    s.menuBarTextStyles = TextStyle::menuStyles(menuBarFont(0), theme);
    s.menuValueStyles = textStyles({TextStyleKey::normal, TextStyleKey::static_}, s.menuBarTextStyles);
    s.menuBoxedStyles = textStyles({TextStyleKey::normal, TextStyleKey::boxed}, s.menuBarTextStyles);
    s.menuEmboxedStyles = textStyles({TextStyleKey::normal, TextStyleKey::emboxed}, s.menuBarTextStyles);
    s.menuDigitStyles = textStyles({TextStyleKey::normal, TextStyleKey::boxed}, s.menuBarTextStyles);
    for (auto& style : s.menuDigitStyles) style.font = Font::monospacedDigitSystemFont(style.font.pointSize());
}

}  // namespace tavren
