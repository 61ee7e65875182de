// The subtitle style window on the object model (fonts and the preview drawn through Qt, offscreen): its colour
// wells, value conversions and labels, the copy and font menus, the shared colour and font panels, and the preview
// with its sample texts.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>

#include "../../../../platform/appkit/tests/AppKitTestSupport.h"
#include "application/engine/video/PlayerLayer.h"
#include "application/foundation/Localization.h"
#include "application/foundation/Settings.h"
#include "application/foundation/SubtitleOutputs.h"
#include "application/foundation/SubtitleText.h"
#include "application/tools/style/SubtitleStyleWindow.h"
#include "application/window/view/PlayerOSDs.h"
#include "platform/appkit/ColorPanels.h"
#include "platform/appkit/Drawing.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/graphics/ImageContext.h"
#include "platform/graphics/QtSupport.h"
#include "platform/quartzcore/Layer.h"
#include "platform/quartzcore/LayerCompositor.h"

using namespace tavren;
using namespace platform;

namespace {

class SubtitleStyleWindowTest : public appkit_test::AppKitTest {
protected:
    static void SetUpTestSuite() { qtsupport::ensureGui(); }
    void SetUp() override {
        AppKitTest::SetUp();
        View::setLayerFactory([] { return Layer::make(); });
        View::setLayerCompositor([](GraphicsContext& context, Layer& layer, Rect) { LayerCompositor::render(layer, context); });
        controller = SubtitleStyleWindowController::make();
        ASSERT_TRUE(controller->window());
        styleObservation = NotificationCenter::defaultCenter().addObserver(
            SubtitleStyleDidChangeNotification, nullptr, [this](const Notification& n) { posted.push_back(n); });
    }
    void TearDown() override {
        NotificationCenter::defaultCenter().removeObserver(styleObservation);
        defaults::setLanguageSubtitleOutputs(*UserDefaults::standard(), {});
        AppKitTest::TearDown();
    }
    void edit(const std::string& name, const SubtitleStyle& style = SubtitleStyle()) {
        controller->edit(name, style, [this](const SubtitleStyle& s) { handled.push_back(s); });
    }
    double number(const std::string& key) { return *anyAsDouble(controller->valueForKey(key)); }
    std::shared_ptr<MenuItem> itemTitled(Menu& menu, const std::string& title) {
        for (const auto& item : menu.items())
            if (item->title() == title) return item;
        return nullptr;
    }

    std::shared_ptr<SubtitleStyleWindowController> controller;
    std::vector<SubtitleStyle> handled;
    std::vector<Notification> posted;
    NotificationToken styleObservation;
};

TEST_F(SubtitleStyleWindowTest, TheOverlayStylesHaveTwoTextColourWellsAndTheOthersOne) {
    struct Case {
        std::string name;
        bool two;
    };
    for (const Case& c : std::vector<Case>{{localized("Preview > Status Message"), true},
                                           {localized("Preview > Full Screen Time"), true},
                                           {localized("Preview > Default Style"), false},
                                           {"eng", false}}) {
        edit(c.name);
        EXPECT_EQ(controller->textColorWell.lock()->frame().size.width, c.two ? 22 : 44) << c.name;
        EXPECT_EQ(controller->textColor2Well.lock()->isHidden(), !c.two) << c.name;
    }
    // Editing alone changes nothing outside the window.
    EXPECT_TRUE(handled.empty());
    EXPECT_TRUE(posted.empty());
}

TEST_F(SubtitleStyleWindowTest, PropertiesConvertToTheStyleAndLabelsShowTheirValues) {
    SubtitleStyle style;
    style.shadowAngle = 315;
    edit("eng", style);
    EXPECT_EQ(number("shadowAngle"), 135);
    // No second colour: the well shows white, and the style keeps none until the user sets one.
    EXPECT_EQ(std::any_cast<Color>(controller->valueForKey("textColor2")), Color::whiteColor());
    EXPECT_FALSE(controller->subtitleStyle.textColor2.has_value());

    struct Case {
        std::string key;
        double shown;
        std::function<bool(const SubtitleStyle&)> stored;
        std::string label;  // the value part of the key's label, when it has one
    };
    const std::vector<Case> cases = {
        {"shadowAngle", 0, [](const SubtitleStyle& s) { return s.shadowAngle == 450; }, ""},
        {"shadowAngle", 360, [](const SubtitleStyle& s) { return s.shadowAngle == 90; }, ""},
        {"boxStyle", 7, [](const SubtitleStyle& s) { return s.boxStyle == SubtitleStyle::BoxStyle::none; }, ""},
        {"boxStyle", 2, [](const SubtitleStyle& s) { return s.boxStyle == SubtitleStyle::BoxStyle::bounds; }, ""},
        {"boxMargin", 10, [](const SubtitleStyle& s) { return s.boxMargin.width == 10 && s.boxMargin.height == 5; }, "10.0"},
        {"shadowDepth", 3, [](const SubtitleStyle& s) { return s.shadowDepth == 3; }, "3"},
        {"outlineWidth", 2.25, [](const SubtitleStyle& s) { return s.outlineWidth == 2.25; }, "2.2"},
        {"alignment", 1, [](const SubtitleStyle& s) { return s.textAlignment == SubtitleStyle::right; }, ""},
    };
    for (const auto& c : cases) {
        const size_t before = handled.size();
        controller->setValueForKey(c.shown, c.key);
        EXPECT_TRUE(c.stored(controller->subtitleStyle)) << c.key << " " << c.shown;
        // One change: one handler call, one notification, with the name and the whole style.
        ASSERT_EQ(handled.size(), before + 1);
        ASSERT_EQ(posted.size(), before + 1);
        EXPECT_EQ(*posted.back().info<std::string>("name"), "eng");
        EXPECT_EQ(*posted.back().info<SubtitleStyle>("style"), controller->subtitleStyle);
        if (c.label.empty()) continue;
        std::shared_ptr<TextField> label = c.key == "boxMargin"      ? controller->boxMarginTextField.lock()
                                           : c.key == "shadowDepth" ? controller->shadowDepthTextField.lock()
                                                                    : controller->outlineWidthTextField.lock();
        EXPECT_EQ(label->stringValue(), localized(c.key, "SubtitleStyleWindowController") + "  " + c.label);
    }
    // A value that is no number changes nothing.
    controller->setValueForKey(std::nan(""), "outlineWidth");
    EXPECT_EQ(controller->subtitleStyle.outlineWidth, 2.25);
    // The preview draws the style at font size 50; the handler gets the style's own size.
    auto preview = controller->previewView.lock();
    EXPECT_EQ(preview->previewOSD()->style().fontSize, 50);
    EXPECT_EQ(handled.back().fontSize, SubtitleStyle().fontSize);
}

// Every label of the window reads as English: none shows the bare key its title is looked up by.
TEST_F(SubtitleStyleWindowTest, EveryLabelShowsItsEnglishTitle) {
    edit("eng");
    const std::set<std::string> keys = {"fontButtonTitle", "textColor",    "lineSpacing",  "outlineColor",
                                        "outlineWidth",    "shadowColor",  "shadowRadius", "shadowDepth",
                                        "shadowOffset",    "shadowAngle",  "boxStyle",     "boxColor",
                                        "boxMargin",       "boxCorner"};
    size_t labels = 0;
    std::function<void(const std::shared_ptr<View>&)> walk = [&](const std::shared_ptr<View>& view) {
        if (auto field = std::dynamic_pointer_cast<TextField>(view)) {
            const std::string text = field->stringValue();
            const std::string title = text.substr(0, text.find("  "));
            if (!title.empty()) ++labels;
            EXPECT_EQ(keys.count(title), 0u) << "a label shows its key: " << text;
        }
        for (const auto& sub : view->subviews()) walk(sub);
    };
    walk(controller->window()->contentView());
    EXPECT_GE(labels, keys.size());
}


// Every control of the window lies inside it, and no two shown ones overlap (the last row stands above the Close
// button), for a language's style (one text colour) and the status message's (two).
TEST_F(SubtitleStyleWindowTest, EveryControlLiesInsideTheWindowAndNoneCoversAnother) {
    auto name = [](const View& v) {
        std::string text = v.className();
        if (auto* field = dynamic_cast<const TextField*>(&v)) text += " \"" + field->stringValue() + "\"";
        if (auto* button = dynamic_cast<const Button*>(&v)) text += " \"" + button->title() + "\"";
        const Rect f = v.frame();
        return text + " at " + std::to_string(f.minX()) + "," + std::to_string(f.minY()) + " " +
               std::to_string(f.width()) + "x" + std::to_string(f.height());
    };
    for (const std::string& style : {std::string("eng"), localized("Preview > Status Message")}) {
        edit(style);
        const auto content = controller->window()->contentView();
        const Rect bounds = content->bounds();
        std::vector<std::shared_ptr<View>> views;
        for (const auto& v : content->subviews())
            if (!v->isHidden()) views.push_back(v);
        ASSERT_GT(views.size(), 20u);
        for (size_t i = 0; i < views.size(); ++i) {
            const Rect f = views[i]->frame();
            EXPECT_TRUE(f.minX() >= bounds.minX() && f.minY() >= bounds.minY() && f.maxX() <= bounds.maxX() &&
                        f.maxY() <= bounds.maxY())
                << style << ": " << name(*views[i]) << " is cut off by the window's edge";
            for (size_t j = i + 1; j < views.size(); ++j) {
                const Rect g = views[j]->frame();
                const bool overlap = f.minX() < g.maxX() && g.minX() < f.maxX() && f.minY() < g.maxY() && g.minY() < f.maxY();
                EXPECT_FALSE(overlap) << style << ": " << name(*views[i]) << " overlaps " << name(*views[j]);
            }
        }
    }
}

TEST_F(SubtitleStyleWindowTest, TheCopyMenuKeepsEachLanguageInItsItem) {
    std::map<LanguageCode, SubtitleOutputs> outputs;
    SubtitleOutputs french;
    french.display.style.outlineWidth = 7;
    SubtitleOutputs english;
    english.display.style.outlineWidth = 3;
    SubtitleOutputs unknown;
    outputs[LanguageCode("fra")] = french;
    outputs[LanguageCode("eng")] = english;
    outputs[LanguageCode("xqx")] = unknown;  // not in the language table: an empty title, first
    defaults::setLanguageSubtitleOutputs(*UserDefaults::standard(), outputs);
    edit("eng");

    auto menu = controller->makeCopyMenu();
    const auto& items = menu->items();
    ASSERT_GE(items.size(), 6u);
    EXPECT_EQ(items[0]->title(), localized("Menu > Copy From Language"));
    EXPECT_FALSE(items[0]->isEnabled());
    EXPECT_EQ(items[1]->title(), "");
    EXPECT_TRUE(items[2]->title().starts_with("English"));
    EXPECT_FALSE(items[2]->isEnabled());  // the language being edited
    EXPECT_TRUE(items[3]->title().starts_with("French"));
    EXPECT_TRUE(items[3]->isEnabled());
    EXPECT_EQ(items[4]->title(), localized("Preview > Default Style"));
    EXPECT_EQ(items[4]->tag(), -1);
    EXPECT_TRUE(items[4]->isEnabled());
    EXPECT_TRUE(itemTitled(*menu, localized("Preview > Status Message"))->isEnabled());
    EXPECT_EQ(itemTitled(*menu, localized("Preview > Full Screen Time"))->tag(), 3000);
    EXPECT_EQ(itemTitled(*menu, "No Shadow")->tag(), 1003);

    // The list changes before the click (Danish added before it, then French removed): the French item still copies French or
    // nothing, never the language now at its position.
    SubtitleOutputs danish;
    danish.display.style.outlineWidth = 9;
    outputs[LanguageCode("dan")] = danish;
    defaults::setLanguageSubtitleOutputs(*UserDefaults::standard(), outputs);
    controller->tryToPerform("copySubtitleStyleFrom:", items[3].get());
    EXPECT_EQ(controller->subtitleStyle.outlineWidth, 7);
    outputs.erase(LanguageCode("fra"));
    defaults::setLanguageSubtitleOutputs(*UserDefaults::standard(), outputs);
    const size_t calls = handled.size();
    controller->tryToPerform("copySubtitleStyleFrom:", items[3].get());
    EXPECT_EQ(handled.size(), calls);
    EXPECT_EQ(controller->subtitleStyle.outlineWidth, 7);

    // A template replaces the whole style, font and alignment included: one handler call, one notification.
    SubtitleStyle custom;
    custom.fontName = "DejaVuSerif";
    custom.textAlignment = SubtitleStyle::left;
    edit("eng", custom);
    auto alignment = controller->alignmentSegmentedControl.lock();
    EXPECT_EQ(alignment->tagForSegment(alignment->selectedSegment()), SubtitleStyle::left);
    handled.clear();
    posted.clear();
    controller->tryToPerform("copySubtitleStyleFrom:", itemTitled(*menu, "Dark").get());
    ASSERT_EQ(handled.size(), 1u);
    EXPECT_EQ(posted.size(), 1u);
    EXPECT_EQ(handled[0], subtitleStylePresets()[4].second);
    EXPECT_EQ(controller->subtitleStyle.textColor, Color::black());
    EXPECT_EQ(controller->subtitleStyle.textAlignment, SubtitleStyle::center);
    // The alignment control shows the copied alignment.
    EXPECT_EQ(alignment->tagForSegment(alignment->selectedSegment()), SubtitleStyle::center);
    // Only menu items copy.
    controller->tryToPerform("copySubtitleStyleFrom:", alignment.get());
    EXPECT_EQ(handled.size(), 1u);
    // The third segment is the right alignment (stored as 1).
    alignment->setSelectedSegment(2);
    controller->tryToPerform("alignmentChosen:", alignment.get());
    EXPECT_EQ(controller->subtitleStyle.textAlignment, SubtitleStyle::right);
    EXPECT_EQ(handled.size(), 2u);
}

TEST_F(SubtitleStyleWindowTest, FontsComeFromTheMenuOrFromThePanelOnceOneIsPicked) {
    SubtitleStyle style;
    style.fontSize = 24;
    edit("eng", style);
    auto menu = controller->makeFontMenu();
    ASSERT_EQ(menu->items().size(), 4u);
    controller->tryToPerform("selectFont:", menu->items()[1].get());  // the bold system font
    EXPECT_EQ(controller->subtitleStyle.fontName, Font::boldSystemFont(24).postScriptName());
    EXPECT_EQ(std::any_cast<std::string>(controller->valueForKey("fontButtonTitle")),
              SubtitleStyleWindowController::fontTitle(Font::boldSystemFont(24)));
    EXPECT_TRUE(controller->fontButton.lock()->title().ends_with("  (24)"));
    EXPECT_TRUE(SubtitleStyleWindowController::fontTitle(Font::systemFont(24.5)).ends_with("  (24.5)"));

    // "Show Font Panel" changes nothing until a font is picked there; picking sets name and size.
    const size_t calls = handled.size();
    controller->tryToPerform("selectFont:", menu->items()[3].get());
    EXPECT_TRUE(FontPanel::shared()->isVisible());
    EXPECT_EQ(FontManager::shared()->target(), controller);
    EXPECT_EQ(handled.size(), calls);
    auto serif = Font::named("DejaVu Serif", 30);
    ASSERT_TRUE(serif) << "fonts-dejavu-core is needed";
    FontPanel::shared()->pickFont(*serif);
    EXPECT_EQ(handled.size(), calls + 1);
    EXPECT_EQ(controller->subtitleStyle.fontName, serif->postScriptName());
    EXPECT_EQ(controller->subtitleStyle.fontSize, 30);
    ASSERT_TRUE(Font::named(controller->subtitleStyle.fontName, 30));

    // Closing the window puts the panels away and lets go of the font manager.
    controller->window()->close();
    EXPECT_FALSE(FontPanel::shared()->isVisible());
    EXPECT_EQ(FontManager::shared()->target(), nullptr);
}

TEST_F(SubtitleStyleWindowTest, AColourPickedForAWellRestylesThePreview) {
    edit("eng");
    controller->showWindow();
    auto well = controller->textColorWell.lock();
    well->performClick();
    auto panel = ColorPanel::shared();
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(panel->showsAlpha());
    EXPECT_EQ(panel->activeWell(), well);
    panel->pickColor(Color::rgb(0, 1, 0, 1));
    ASSERT_EQ(handled.size(), 1u);
    EXPECT_EQ(handled[0].textColor, Color::rgb(0, 1, 0, 1));
    EXPECT_EQ(well->color(), Color::rgb(0, 1, 0, 1));

    // The preview, composited as the window draws it, shows the sample text in that colour over the window
    // background of its appearance.
    auto preview = controller->previewView.lock();
    auto layer = preview->layer();
    ASSERT_TRUE(layer);
    preview->previewLayer()->layout();
    Color ground;
    {
        CurrentDrawingAppearance drawn(preview->effectiveAppearance());
        ground = SystemColor::windowBackgroundColor();
    }
    const Size size = layer->bounds().size;
    ImageContext context(int(size.width), int(size.height));
    LayerCompositor::render(*layer, context);
    int green = 0, background = 0;
    for (int y = 0; y < context.pixelsHigh(); ++y) {
        for (int x = 0; x < context.pixelsWide(); ++x) {
            const Color c = context.pixel(x, y);
            if (c.green > 0.9 && c.red < 0.2 && c.blue < 0.2) ++green;
            if (std::abs(c.red - ground.red) < 0.03 && std::abs(c.green - ground.green) < 0.03 &&
                std::abs(c.blue - ground.blue) < 0.03 && c.alpha > 0.9)
                ++background;
        }
    }
    EXPECT_GT(green, 200);
    EXPECT_GT(background, context.pixelsWide() * context.pixelsHigh() / 2);
    controller->window()->close();
    EXPECT_FALSE(panel->isVisible());
}

// The preview's sample for each kind of name: the status message's name with its sample line in the second colour
// and smaller; the full-screen time's play time (remaining or not) and the time of day of its instant, as the overlay
// writes it; a language's own name; any other name as it is.
TEST_F(SubtitleStyleWindowTest, ThePreviewWritesTheSampleOfTheEditedName) {
    auto preview = controller->previewView.lock();
    ASSERT_TRUE(preview);
    const auto shown = [&] {
        const auto& text = preview->previewOSD()->attributedString();
        return text ? text->utf8() : std::string();
    };
    const std::string sample = "\nABC abc 123 !?\",'.@";
    SubtitleStyle twoColours;
    twoColours.textColor2 = Color::rgb(1, 1, 0, 1);

    const std::string message = localized("Preview > Status Message");
    edit(message, twoColours);
    EXPECT_EQ(shown(), message + sample);
    const auto& text = *preview->previewOSD()->attributedString();
    const size_t tail = platform::toUtf16(message).size();
    EXPECT_FALSE(text.attribute(SubtitleAttributeKey::subscript, 0));
    ASSERT_TRUE(text.attribute(SubtitleAttributeKey::subscript, tail));
    ASSERT_TRUE(text.attributeAs<Color>(SubtitleAttributeKey::foregroundColor2, tail));
    EXPECT_EQ(*text.attributeAs<Color>(SubtitleAttributeKey::foregroundColor2, tail), Color::rgb(1, 1, 0, 1));

    const std::string remainingKey = "Tavren_showsRemainedTime";
    const std::string clock = FullScreenTimeOSD::clockText(12840);
    for (const bool remaining : {false, true}) {
        UserDefaults::standard()->set(remainingKey, PlistValue(remaining));
        edit(localized("Preview > Full Screen Time"), twoColours);
        EXPECT_EQ(shown(), std::string(remaining ? "-1:23:45" : "1:23:45") + "  " + clock);
    }
    UserDefaults::standard()->removeObject(remainingKey);

    edit("fra");
    EXPECT_EQ(shown(), "Fran\u00e7ais" + sample);
    edit(localized("Preview > Default Style"));
    EXPECT_EQ(shown(), localized("Preview > Default Style") + sample);
}

}  // namespace
