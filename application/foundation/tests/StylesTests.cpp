#include <gtest/gtest.h>

#include "application/foundation/Styles.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/Drawing.h"
#include "platform/appkit/Window.h"
#include "platform/graphics/TextAttributes.h"

using namespace tavren;
using platform::Color;

namespace {

bool same(const Color& a, const Color& b) {
    return std::fabs(a.red - b.red) < 1e-9 && std::fabs(a.green - b.green) < 1e-9 && std::fabs(a.blue - b.blue) < 1e-9 &&
           std::fabs(a.alpha - b.alpha) < 1e-9;
}
#define EXPECT_COLOR(a, b) EXPECT_TRUE(same((a), (b))) << (a).description() << " vs " << (b).description()

struct Row {
    TextStyleKey key;
    Color colour;
    std::optional<Color> box;
};

void expectTable(const TextStyleTable& table, const std::vector<Row>& rows) {
    ASSERT_EQ(table.size(), 6u);
    for (auto& r : rows) {
        SCOPED_TRACE(int(r.key));
        auto& style = table.at(r.key);
        EXPECT_COLOR(style.color, r.colour);
        EXPECT_EQ(style.boxColor.has_value(), r.box.has_value());
        if (r.box && style.boxColor) {
            EXPECT_COLOR(*style.boxColor, *r.box);
        }
    }
}

TEST(Styles, MenuAndPanelTablesPerTheme) {
    Color accent = platform::SystemColor::controlAccentColor();
    Color yellow = Color::rgb(1, 1, 0);
    auto font = platform::Font::systemFont(12);
    expectTable(TextStyle::menuStyles(font, Theme::light),
                {{TextStyleKey::normal, Color::black(), {}},
                 {TextStyleKey::static_, Color::white(0.5), {}},
                 {TextStyleKey::dimmed, Color::white(2.0 / 3), {}},
                 {TextStyleKey::tinted, accent, {}},
                 {TextStyleKey::boxed, Color::whiteColor(), Color::white(0.6, 0.8)},
                 {TextStyleKey::emboxed, yellow, Color::white(0.6, 0.8)}});
    expectTable(TextStyle::menuStyles(font, Theme::dark),
                {{TextStyleKey::normal, platform::SystemColor::selectedMenuItemTextColor(), {}},
                 {TextStyleKey::static_, Color::white(2.0 / 3), {}},
                 {TextStyleKey::dimmed, Color::white(1.0 / 3), {}},
                 {TextStyleKey::tinted, accent, {}},
                 {TextStyleKey::boxed, Color::whiteColor(), Color::white(0.2, 0.8)},
                 {TextStyleKey::emboxed, yellow, Color::white(0.2, 0.8)}});
    expectTable(TextStyle::panelStyles(Theme::light),
                {{TextStyleKey::normal, Color::black(), {}},
                 {TextStyleKey::static_, Color::white(0.5, 1), {}},
                 {TextStyleKey::dimmed, Color::white(1.0 / 3), {}},
                 {TextStyleKey::boxed, Color::black(), Color::white(0.8, 0.8)},
                 {TextStyleKey::emboxed, yellow, Color::white(0.8, 0.8)}});
    expectTable(TextStyle::panelStyles(Theme::dark),
                {{TextStyleKey::normal, Color::whiteColor(), {}},
                 {TextStyleKey::static_, Color::white(1, 0.5), {}},
                 {TextStyleKey::dimmed, Color::white(2.0 / 3), {}},
                 {TextStyleKey::boxed, Color::whiteColor(), Color::white(0.5, 0.8)},
                 {TextStyleKey::emboxed, yellow, Color::white(0.5, 0.8)}});
    for (auto& [key, style] : TextStyle::menuStyles(font, Theme::dark)) EXPECT_EQ(style.font, font);
    EXPECT_EQ(TextStyle::panelStyles(Theme::dark).at(TextStyleKey::normal).font.pointSize(),
              platform::Font::systemFontSize());
}

TEST(Styles, TextStylesListsKeysInOrderWithDuplicates) {
    auto table = TextStyle::menuStyles(menuFont(), Theme::light);
    auto list = textStyles({TextStyleKey::normal, TextStyleKey::static_}, table);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_COLOR(list[0].color, Color::black());
    EXPECT_COLOR(list[1].color, Color::white(0.5));
    EXPECT_EQ(list[0].font, menuFont());
    EXPECT_EQ(textStyles({TextStyleKey::boxed, TextStyleKey::boxed}, table).size(), 2u);
    EXPECT_TRUE(textStyles({}, table).empty());
}

TEST(Styles, StyleObjectsAndWindowDefaults) {
    MenuStyle dark(Theme::dark), light(Theme::light);
    EXPECT_COLOR(*dark.filterColors().text, Color::rgb(0, 0, 0.2));
    EXPECT_COLOR(*dark.filterColors().background, Color::rgb(1, 1, 0, 0.5));
    EXPECT_COLOR(*light.filterColors().text, Color::rgb(1, 1, 0));
    EXPECT_COLOR(*light.filterColors().background, Color::white(0, 0.5));
    PanelStyle panelDark(Theme::dark), panelLight(Theme::light);
    EXPECT_EQ(panelDark.theme(), Theme::dark);
    EXPECT_COLOR(panelDark.toolTipColors().background, Color::white(0.3, 1));
    EXPECT_COLOR(panelLight.toolTipColors().background, Color::white(0.8, 1));
    EXPECT_COLOR(panelDark.buttonColors().border.normal, Color::white(0.5));
    EXPECT_COLOR(panelLight.buttonColors().border.normal, Color::white(1.0 / 3));
    EXPECT_COLOR(panelLight.buttonColors().border.pressed, Color::white(2.0 / 3));
    EXPECT_COLOR(panelDark.groupBackgroundColor(), Color::white(1, 0.15));
    EXPECT_COLOR(panelLight.buttonColors().background, Color::white(0, 0.1));

    // Any plain window answers new dark-theme objects each time.
    auto window = platform::Window::make({0, 0, 10, 10});
    auto a = menuStyle(window.get()), b = menuStyle(window.get());
    EXPECT_NE(a, b);
    EXPECT_COLOR(a->textStyles().at(TextStyleKey::static_).color, b->textStyles().at(TextStyleKey::static_).color);
    EXPECT_COLOR(a->textStyles().at(TextStyleKey::static_).color, Color::white(2.0 / 3));
    EXPECT_EQ(panelStyle(nullptr)->theme(), Theme::dark);
    // A window with styles of its own answers them.
    class Player : public platform::Window, public WindowStyles {
    public:
        using platform::Window::Window;
        std::shared_ptr<MenuStyle> menuStyle() const override { return menu; }
        std::shared_ptr<PanelStyle> panelStyle() const override { return panel; }
        std::shared_ptr<MenuStyle> menu = std::make_shared<MenuStyle>(Theme::light);
        std::shared_ptr<PanelStyle> panel = std::make_shared<PanelStyle>(Theme::light);
    };
    auto player = platform::Window::create<Player>(platform::Rect{0, 0, 10, 10}, platform::WindowStyleMask::titled);
    EXPECT_EQ(tavren::menuStyle(player.get()), player->menu);
    EXPECT_EQ(tavren::panelStyle(player.get())->theme(), Theme::light);
}

TEST(Styles, TextAttributesAndTheSharedMenuStyles) {
    auto font = platform::Font::systemFont(13);
    EXPECT_EQ(makeTextAttributes(font, Color::black()).size(), 2u);
    auto boxed = makeTextAttributes(font, Color::black(), Color::white(0.5));
    ASSERT_EQ(boxed.size(), 3u);
    EXPECT_COLOR(*boxed.at(platform::TextAttribute::backgroundColor).get<Color>(), Color::white(0.5));
    EXPECT_EQ(&yellowHighlightColor(), &yellowHighlightColor());

    auto& shared = sharedMenuTextStyles();
    EXPECT_EQ(shared.menuBarTextStyles.size(), 6u);
    EXPECT_TRUE(shared.menuValueStyles.empty());
    refillSharedMenuTextStyles(Theme::light);
    ASSERT_EQ(shared.menuValueStyles.size(), 2u);
    EXPECT_COLOR(shared.menuValueStyles[1].color, Color::white(0.5));
    ASSERT_EQ(shared.menuEmboxedStyles.size(), 2u);
    EXPECT_COLOR(*shared.menuEmboxedStyles[1].boxColor, Color::white(0.6, 0.8));
    ASSERT_EQ(shared.menuDigitStyles.size(), 2u);
    EXPECT_TRUE(shared.menuDigitStyles[0].font.hasMonospacedDigits());
    EXPECT_EQ(shared.menuDigitStyles[1].font.pointSize(), shared.menuBarTextStyles.at(TextStyleKey::boxed).font.pointSize());
}

}  // namespace
