// The About window: its texts from the bundle, the credits read from the shipped rich text, the disclosure button's
// two heights, and the credits' colour following the system appearance only.
#include <gtest/gtest.h>

#include "application/shell/AboutWindowController.h"
#include "application/shell/RichText.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/Event.h"
#include "platform/appkit/InterfaceBuilder.h"
#include "platform/appkit/KeyCodes.h"
#include "platform/appkit/Menu.h"
#include "platform/appkit/Window.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/graphics/TextAttributes.h"

namespace tavren {
namespace {

using platform::AttributedString;
using platform::Color;
using platform::Font;

std::string aboutTestUtf8(const AttributedString& text) { return text.utf8(); }

const Font* aboutTestFontAt(const AttributedString& text, size_t at) {
    return text.attributeAs<Font>(platform::TextAttribute::font, at);
}

TEST(RichText, ReadsTheTextTheCreditsUse) {
    struct Case {
        const char* rtf;
        const char* text;
    };
    const Case cases[] = {
        {R"({\rtf1\ansi Hello\par World})", "Hello\nWorld"},
        // Tables and other destinations are passed over; a space after a control word belongs to it.
        {R"({\rtf1{\fonttbl{\f0 Helvetica;}}{\colortbl;\red0\green0\blue0;}{\*\generator Ed;}\f0 A\tab B\line C})",
         "A\tB\nC"},
        // Windows-1252 bytes and code points (with the one stand-in character skipped), escapes and named marks.
        {R"({\rtf1 caf\'e9 \u8364? \{x\}\\ a\emdash b})", "café € {x}\\ a—b"},
        {R"({\rtf1\uc0 \u-3 x})", "\xef\xbf\xbdx"},  // a negative code point counts from 65536 (U+FFFD)
        {R"({\rtf1 {\pict\pngblip 89504e47}after})", "after"},
        // Not well formed: unbalanced groups, a cut escape, an endless word — read as far as it goes.
        {R"({\rtf1 a}}} b{{{ c)", "a b c"},
        {R"({\rtf1 x\')", "x"},
        {"{\\rtf1 y\\abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz z}", "yz"},
        {"", ""},
        // UTF-8 written straight into the file is kept.
        {"{\\rtf1 gr\xc3\xbc\xc3\x9f \xf0\x9f\x8e\xac}", "grüß 🎬"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rtf);
        EXPECT_EQ(aboutTestUtf8(readRichText(c.rtf)), c.text);
    }
}

TEST(RichText, BoldAndSizeMakeTheirOwnRuns) {
    const auto text = readRichText(R"({\rtf1\fs22 plain {\b\fs30 bold} again\b  on\b0  off})");
    ASSERT_EQ(aboutTestUtf8(text), "plain bold again on off");
    ASSERT_TRUE(aboutTestFontAt(text, 0));
    EXPECT_FALSE(aboutTestFontAt(text, 0)->isBold());
    EXPECT_DOUBLE_EQ(aboutTestFontAt(text, 0)->pointSize(), 11);
    EXPECT_TRUE(aboutTestFontAt(text, 6)->isBold());
    EXPECT_DOUBLE_EQ(aboutTestFontAt(text, 6)->pointSize(), 15);
    EXPECT_FALSE(aboutTestFontAt(text, 11)->isBold());  // the group ended
    EXPECT_TRUE(aboutTestFontAt(text, 18)->isBold());   // "on"
    EXPECT_FALSE(aboutTestFontAt(text, 21)->isBold());  // "off"
    // Black until the window colours it.
    const auto* colour = text.attributeAs<Color>(platform::TextAttribute::foregroundColor, 0);
    ASSERT_TRUE(colour);
    EXPECT_EQ(*colour, Color::black());
}

TEST(RichText, ALargeInputCostsOnePass) {
    // Deeply nested groups and many runs: linear work, nothing kept per group beyond its state.
    std::string rtf = "{\\rtf1 ";
    for (int i = 0; i < 200000; ++i) rtf += "{\\b x";
    for (int i = 0; i < 200000; ++i) rtf += "}";
    for (int i = 0; i < 100000; ++i) rtf += "{\\b a}b";
    rtf += "}";
    const auto text = readRichText(rtf);
    EXPECT_EQ(text.length(), 200000u + 200000u);
}

class AboutWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::DispatchQueue::drainMain();
        defaults = platform::UserDefaults::standard();
        defaults->setGlobalDomain({});
        controller = AboutWindowController::make();
        window = controller->window();
    }
    void TearDown() override {
        if (window) window->close();
        defaults->setGlobalDomain({});
    }
    Color creditsColour() const {
        const auto& text = controller->creditsTextView->textStorage();
        const auto* colour = text.attributeAs<Color>(platform::TextAttribute::foregroundColor, text.length() / 2);
        return colour ? *colour : Color{};
    }
    std::shared_ptr<platform::UserDefaults> defaults;
    std::shared_ptr<AboutWindowController> controller;
    std::shared_ptr<platform::Window> window;
};

TEST_F(AboutWindowTest, TheBuilderConnectsEveryOutletAndTheTextsComeFromTheBundle) {
    ASSERT_TRUE(window);
    const auto outlets = platform::InterfaceBuilder::declaredOutlets("AboutWindowController");
    EXPECT_EQ(outlets.size(), 8u);
    for (auto* field : {&controller->nameTextField, &controller->versionTextField, &controller->copyrightTextField})
        EXPECT_TRUE(field->lock());
    for (auto* button : {&controller->websiteButton, &controller->emailButton, &controller->disclosureButton})
        EXPECT_TRUE(button->lock());
    ASSERT_TRUE(controller->creditsTextView);
    EXPECT_EQ(controller->nameTextField.lock()->stringValue(), "Tavren");
    EXPECT_EQ(controller->versionTextField.lock()->stringValue(), "0.1 (1)");
    auto rights = platform::Bundle::main().objectForInfoDictionaryKey("NSHumanReadableCopyright");
    ASSERT_TRUE(rights && rights->asString());
    EXPECT_EQ(controller->copyrightTextField.lock()->stringValue(), *rights->asString());
    EXPECT_TRUE(window->isMovableByWindowBackground());
    // This build names no web site and no contact address: both buttons stay hidden.
    EXPECT_TRUE(controller->websiteButton.lock()->isHidden());
    EXPECT_TRUE(controller->emailButton.lock()->isHidden());
}

TEST_F(AboutWindowTest, TheCreditsNameTheLibrariesAndTheirLicences) {
    const auto path = platform::Bundle::main().pathForResource("Credits", "rtf");
    ASSERT_TRUE(path) << "resources/Credits.rtf is missing";
    const auto credits = aboutTestUtf8(controller->creditsTextView->textStorage());
    for (const char* expected : {"FFmpeg", "Qt 6", "GStreamer", "libass", "GNU LGPL 2.1 or later", "MIT licence"})
        EXPECT_NE(credits.find(expected), std::string::npos) << expected;
    EXPECT_EQ(credits.find("\\"), std::string::npos);  // no control word leaks into the text
    EXPECT_EQ(credits.find("Helvetica"), std::string::npos);
    // The text view is as tall as the laid-out text, which is more than the folded window shows.
    EXPECT_GT(controller->creditsTextView->frame().size.height, 300);
}

TEST_F(AboutWindowTest, TheDisclosureButtonGrowsTheWindowDownwardsWithItsTopEdgeFixed) {
    // Folded at load, the bottom edge where it was.
    window->setFrameOrigin({100, 300});
    EXPECT_EQ(window->frame().size.height, AboutWindowController::foldedHeight);
    const double top = window->frame().origin.y + window->frame().size.height;
    auto button = controller->disclosureButton.lock();
    // Folded, the credits are hidden.
    ASSERT_TRUE(controller->creditsTextView->superview());
    auto creditsArea = controller->creditsTextView->superview()->superview();
    ASSERT_TRUE(creditsArea);
    EXPECT_TRUE(creditsArea->isHidden());
    button->performClick(nullptr);
    EXPECT_EQ(button->state(), 1);
    EXPECT_FALSE(creditsArea->isHidden());
    EXPECT_EQ(window->frame().size.height, AboutWindowController::unfoldedHeight);
    EXPECT_EQ(window->frame().origin.y + window->frame().size.height, top);
    EXPECT_EQ(window->frame().size.width, 420);
    // The credits take what the window grew by; the name stays under the top.
    auto name = controller->nameTextField.lock();
    EXPECT_EQ(window->contentView()->frame().size.height - name->frame().origin.y, 100);
    button->performClick(nullptr);
    EXPECT_EQ(button->state(), 0);
    EXPECT_TRUE(creditsArea->isHidden());
    EXPECT_EQ(window->frame().size.height, AboutWindowController::foldedHeight);
    EXPECT_EQ(window->frame().origin.y + window->frame().size.height, top);
}

TEST_F(AboutWindowTest, TheCreditsFollowTheSystemAppearanceNotThePlayersTheme) {
    EXPECT_EQ(creditsColour(), Color::black());
    defaults->setGlobalDomain({{"AppleInterfaceStyle", platform::PlistValue("Dark")}});
    // The player's own theme setting changes nothing by itself.
    defaults->set("Tavren_theme", platform::PlistValue(int64_t{1}));
    EXPECT_EQ(creditsColour(), Color::black());
    platform::NotificationCenter::distributedCenter().post("AppleInterfaceThemeChangedNotification");
    platform::DispatchQueue::drainMain();
    EXPECT_EQ(creditsColour(), Color::whiteColor());
    defaults->setGlobalDomain({});
    platform::NotificationCenter::distributedCenter().post("AppleInterfaceThemeChangedNotification");
    platform::DispatchQueue::drainMain();
    EXPECT_EQ(creditsColour(), Color::black());
    defaults->removeObject("Tavren_theme");
}


// Escape and the Close item's key (⌘W, Ctrl+W on a PC keyboard) close the window; other keys leave it open.
TEST_F(AboutWindowTest, EscapeAndTheCloseKeyCloseTheWindow) {
    ASSERT_TRUE(window);
    auto app = platform::Application::shared();
    auto menu = platform::Menu::make("Main");
    auto file = menu->addItem("File", "", "");
    file->setSubmenu(platform::Menu::make("File"));
    file->submenu()->addItem("Close", "performClose:", "w");
    app->setMainMenu(menu);
    using platform::Event;
    using platform::EventType;
    namespace Key = platform::KeyCode;
    struct Case {
        const char* name;
        Event event;
        bool closes;
    };
    const Case cases[] = {
        {"a letter", Event::key(EventType::keyDown, Key::ansiA, "a", "a", 0, window), false},
        {"Escape", Event::key(EventType::keyDown, Key::escape, "\x1b", "\x1b", 0, window), true},
        {"the Close key", Event::key(EventType::keyDown, Key::ansiW, "w", "w", platform::ModifierFlags::command, window), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        window->makeKeyAndOrderFront(nullptr);
        ASSERT_TRUE(window->isVisible());
        app->sendEvent(c.event);
        EXPECT_EQ(!window->isVisible(), c.closes);
    }
    app->setMainMenu(nullptr);
}

}  // namespace
}  // namespace tavren
