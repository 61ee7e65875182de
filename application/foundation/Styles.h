#pragma once
// Menu, panel and text styles: the six text style keys, a text style (font, colour, optional box colour), the
// per-theme tables of menus and panels, the MenuStyle and PanelStyle objects, and the styles every window answers.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "application/foundation/AppEnums.h"
#include "platform/foundation/AttributedString.h"
#include "platform/graphics/Color.h"
#include "platform/graphics/Font.h"

namespace platform {
class Window;
}

namespace tavren {

enum class TextStyleKey : uint8_t { normal = 0, static_ = 1, dimmed = 2, tinted = 3, boxed = 4, emboxed = 5 };

struct TextStyle {
    platform::Font font;
    platform::Color color;
    std::optional<platform::Color> boxColor;

    // The menu table for a theme in the given font, and the panel table for a theme (system font, default size).
    static std::map<TextStyleKey, TextStyle> menuStyles(const platform::Font& font, Theme theme);
    static std::map<TextStyleKey, TextStyle> panelStyles(Theme theme);
};

using TextStyleTable = std::map<TextStyleKey, TextStyle>;

// The styles of the keys, in their order, duplicates kept (a key the table lacks is skipped).
std::vector<TextStyle> textStyles(const std::vector<TextStyleKey>& keys, const TextStyleTable& table);
// Font and foreground colour, and the background colour only when a box colour is given.
platform::Attributes makeTextAttributes(const platform::Font& font, const platform::Color& color,
                                        const std::optional<platform::Color>& boxColor = std::nullopt);

// The platform's yellow, shared for the life of the process.
const platform::Color& yellowHighlightColor();

// The fonts the tables use: the menu font and the menu-bar font at their default size, the system font at its.
platform::Font menuFont(double size = 0);
platform::Font menuBarFont(double size = 0);

struct FilterColors {
    std::optional<platform::Color> text;
    std::optional<platform::Color> background;
};

class MenuStyle {
public:
    explicit MenuStyle(Theme theme);
    MenuStyle() = delete;
    const FilterColors& filterColors() const { return filterColors_; }
    const TextStyleTable& textStyles() const { return textStyles_; }

private:
    FilterColors filterColors_;
    TextStyleTable textStyles_;
};

class PanelStyle {
public:
    struct ToolTipColors {
        platform::Color text;
        platform::Color background;
    };
    struct ButtonColors {
        platform::Color background;
        struct {
            platform::Color normal;
            platform::Color pressed;
        } border;
    };

    explicit PanelStyle(Theme theme);
    PanelStyle() = delete;
    Theme theme() const { return theme_; }
    const platform::Color& textColor() const { return textColor_; }
    const ToolTipColors& toolTipColors() const { return toolTipColors_; }
    const ButtonColors& buttonColors() const { return buttonColors_; }
    const platform::Color& groupBackgroundColor() const { return groupBackgroundColor_; }
    const FilterColors& filterColors() const { return filterColors_; }
    const TextStyleTable& textStyles() const { return textStyles_; }

private:
    Theme theme_;
    platform::Color textColor_;
    ToolTipColors toolTipColors_;
    ButtonColors buttonColors_;
    platform::Color groupBackgroundColor_;
    FilterColors filterColors_;
    TextStyleTable textStyles_;
};

// A window that answers styles of its own theme (the player window) implements this.
class WindowStyles {
public:
    virtual ~WindowStyles() = default;
    virtual std::shared_ptr<MenuStyle> menuStyle() const = 0;
    virtual std::shared_ptr<PanelStyle> panelStyle() const = 0;
};

// The styles a window answers: its own when it has them, else those of the dark theme (a new object each call).
std::shared_ptr<MenuStyle> menuStyle(const platform::Window* window);
std::shared_ptr<PanelStyle> panelStyle(const platform::Window* window);

// Shared menu text styles (main thread only): the menu-bar table, and the value, boxed, emboxed and digit lists the
// main menu refills whenever the system appearance changes.
struct MenuTextStyles {
    TextStyleTable menuBarTextStyles;
    std::vector<TextStyle> menuValueStyles;
    std::vector<TextStyle> menuBoxedStyles;
    std::vector<TextStyle> menuEmboxedStyles;
    std::vector<TextStyle> menuDigitStyles;
};
MenuTextStyles& sharedMenuTextStyles();
// What the main menu does on an appearance change: the table for the theme in the menu-bar font, and the lists.
void refillSharedMenuTextStyles(Theme theme);

}  // namespace tavren
