#include <gtest/gtest.h>

#include <chrono>

#include <filesystem>

#include "application/foundation/AppKitExtensions.h"
#include "application/foundation/LocalizedTitles.h"
#include "application/foundation/ModalWindow.h"
#include "application/values/MediaValues.h"
#include "application/values/OmbrelError.h"
#include "platform/appkit/Animation.h"
#include "platform/appkit/Application.h"
#include "platform/appkit/Controllers.h"
#include "platform/appkit/Drawing.h"
#include "platform/appkit/ImageRegistry.h"
#include "platform/appkit/Panels.h"
#include "platform/appkit/Screen.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/graphics/ImageContext.h"
#include "platform/graphics/RecordingContext.h"
#include "platform/graphics/TextAttributes.h"
#include "platform/testsupport/TestSupport.h"

using namespace tavren;
using namespace platform;

namespace {

class Extensions : public ::testing::Test {
protected:
    void SetUp() override {
        DispatchQueue::drainMain();
        AnimationContext::reset();
        app = std::make_shared<Application>();
        Application::setShared(app);
        app->activate();
        Screen::setScreens({Screen::make({0, 0, 1920, 1080}, {0, 0, 1920, 1055})});
        window = Window::make({0, 0, 400, 300}, WindowStyleMask::titled);
        window->makeKeyAndOrderFront();
        presenter = std::make_shared<ScriptedMenuPresenter>();
        Menu::setPresenter(presenter);
    }
    void TearDown() override {
        DispatchQueue::drainMain();
        Menu::setPresenter(nullptr);
        AnimationContext::reset();
        Application::setShared(nullptr);
    }
    std::shared_ptr<Application> app;
    std::shared_ptr<Window> window;
    std::shared_ptr<ScriptedMenuPresenter> presenter;
};

TEST_F(Extensions, ActiveControlsNeedAnActiveAppAKeyWindowAndNoSheet) {
    auto control = std::make_shared<Button>(Rect{0, 0, 10, 10});
    EXPECT_FALSE(isActive(*control));  // not in a window
    window->contentView()->addSubview(control);
    EXPECT_TRUE(isActive(*control));
    auto sheet = Window::make({0, 0, 50, 50}, WindowStyleMask::titled);
    window->beginSheet(sheet);
    EXPECT_FALSE(isActive(*control));
    window->endSheet(sheet);
    EXPECT_TRUE(isActive(*control));
    app->deactivate();
    EXPECT_FALSE(isActive(*control));
}

TEST_F(Extensions, AppearanceThemeOfAView) {
    auto view = std::make_shared<View>(Rect{});
    auto defaults = UserDefaults::standard();
    defaults->setGlobalDomain({});
    EXPECT_EQ(appearanceTheme(*view), Theme::light);
    defaults->setGlobalDomain({{"AppleInterfaceStyle", PlistValue("Dark")}});
    EXPECT_EQ(appearanceTheme(*view), Theme::dark);
    view->setAppearance(Appearance::named(Appearance::aqua));
    EXPECT_EQ(appearanceTheme(*view), Theme::light);
    view->setAppearance(Appearance::named(Appearance::vibrantDark));
    EXPECT_EQ(appearanceTheme(*view), Theme::dark);
    defaults->setGlobalDomain({});
}

TEST_F(Extensions, FadingOnTheVirtualClock) {
    auto clock = std::make_shared<VirtualClock>();
    ScopedClock scoped(clock);
    auto view = std::make_shared<View>(Rect{0, 0, 10, 10});
    // Fading in a visible view and out a hidden one change nothing.
    fadeIn(*view, 0.5);
    EXPECT_EQ(AnimationContext::runningCount(), 0u);
    view->setHidden(true);
    fadeOut(*view, 0.5);
    EXPECT_EQ(AnimationContext::runningCount(), 0u);
    EXPECT_TRUE(view->isHidden());
    fadeIn(*view, 0.5);
    EXPECT_FALSE(view->isHidden());
    EXPECT_DOUBLE_EQ(view->alphaValue(), 0);
    clock->advanceSeconds(0.6);
    DispatchQueue::drainMain();
    EXPECT_DOUBLE_EQ(view->alphaValue(), 1);
    // A fade in during a fade out does nothing; the finishing fade out hides the view.
    fadeOut(*view, 0.5);
    clock->advanceSeconds(0.2);
    DispatchQueue::drainMain();
    fadeIn(*view, 0.5);
    clock->advanceSeconds(0.4);
    DispatchQueue::drainMain();
    DispatchQueue::drainMain();
    EXPECT_TRUE(view->isHidden());
    EXPECT_DOUBLE_EQ(view->alphaValue(), 0);
}

TEST_F(Extensions, ShortcutsCollectAndApplyByActionAndTag) {
    auto menu = Menu::make("Main");
    auto playback = menu->addItem("Playback", "submenuAction:", "");
    playback->setSubmenu(Menu::make("Playback"));
    auto play = playback->submenu()->addItem("Play", "togglePlay:", " ");
    play->setKeyEquivalentModifierMask(0);
    auto fast = playback->submenu()->addItem("2×", "changePlaySpeed:", "]");
    fast->setTag(200);
    fast->setKeyEquivalentModifierMask(ModifierFlags::command | ModifierFlags::numericPad);
    playback->submenu()->addItem(MenuItem::separator());
    auto normal = playback->submenu()->addItem("1×", "changePlaySpeed:", "0");
    normal->setTag(100);
    ShortcutTable table;
    collectShortcuts(table, *menu);
    ASSERT_EQ(table.size(), 3u);
    EXPECT_EQ(table.at("changePlaySpeed:200").modifierFlags, ModifierFlags::command);  // limited to the four flags
    EXPECT_EQ(table.at("changePlaySpeed:200").event.keyEquivalent, "]");
    EXPECT_EQ(table.at("togglePlay:0").modifierFlags, 0u);
    EXPECT_EQ(itemWithKeyEquivalent("0", ModifierFlags::command, *menu), normal);
    EXPECT_EQ(itemWithKeyEquivalent("0", 0, *menu), nullptr);

    ShortcutTable custom;
    custom["togglePlay:0"] = Shortcut(0, Shortcut::Event::key(" "));
    custom["changePlaySpeed:100"] = Shortcut(ModifierFlags::option, Shortcut::Event::of(Shortcut::Event::Kind::leftMouseClick));
    setSpaceKeyMenuItem(nullptr);
    applyShortcuts(custom, *menu);
    EXPECT_EQ(spaceKeyMenuItem(), play);
    EXPECT_EQ(normal->keyEquivalent(), "");  // a mouse shortcut leaves no key
    EXPECT_EQ(normal->keyEquivalentModifierMask(), ModifierFlags::option);
    EXPECT_EQ(fast->keyEquivalent(), "");  // no entry: nothing
    EXPECT_EQ(fast->keyEquivalentModifierMask(), 0u);
}

TEST_F(Extensions, ValidateItemsAsksTheDocumentThenTheWindow) {
    class Doc : public Document {
    public:
        std::vector<std::string> asked;
        bool validateUserInterfaceItem(const UserInterfaceItem& item) override {
            asked.push_back(item.action());
            return item.action() != "docSaysNo:";
        }
    };
    class PlayerWindow : public Window {
    public:
        using Window::Window;
        std::vector<std::string> asked;
        bool validateUserInterfaceItem(const UserInterfaceItem& item) override {
            asked.push_back(item.action());
            return item.action() != "windowSaysNo:";
        }
    };
    auto player = Window::create<PlayerWindow>(Rect{0, 0, 100, 100}, WindowStyleMask::titled);
    auto menu = Menu::make("Video");
    auto a = menu->addItem("A", "docSaysNo:", "");
    auto sub = menu->addItem("Sub", "", "");
    sub->setSubmenu(Menu::make());
    auto b = sub->submenu()->addItem("B", "windowSaysNo:", "");
    auto c = sub->submenu()->addItem("C", "fine:", "");
    a->setEnabled(true);
    validateItems(*player, *menu);  // no document: nothing changes
    EXPECT_TRUE(player->asked.empty());
    auto doc = std::make_shared<Doc>();
    auto controller = std::make_shared<WindowController>();
    controller->setWindow(player);
    doc->addWindowController(controller);
    validateItems(*player, *menu);
    EXPECT_FALSE(a->isEnabled());
    EXPECT_FALSE(b->isEnabled());
    EXPECT_TRUE(c->isEnabled());
    EXPECT_EQ(std::count(player->asked.begin(), player->asked.end(), "docSaysNo:"), 0);  // the document refused first
}

TEST_F(Extensions, PullDownPopUpsGainALeadingSeparatorEachTime) {
    class Marked : public Window, public PopUpMenuVisibility {
    public:
        using Window::Window;
        std::vector<bool> marks;
        void setPopupMenuVisible(bool visible) override { marks.push_back(visible); }
    };
    auto player = Window::create<Marked>(Rect{0, 0, 200, 100}, WindowStyleMask::titled);
    auto button = std::make_shared<Button>(Rect{10, 10, 40, 20});
    player->contentView()->addSubview(button);
    auto menu = Menu::make();
    menu->addItem("Header", "", "");
    popUp(*menu, button, true, button->bounds());
    popUp(*menu, button, true, button->bounds());
    EXPECT_EQ(menu->numberOfItems(), 3);
    EXPECT_TRUE(menu->itemAt(0)->isSeparatorItem());
    EXPECT_TRUE(menu->itemAt(1)->isSeparatorItem());
    EXPECT_FALSE(menu->autoenablesItems());
    popUp(*menu, button, false, button->bounds());
    EXPECT_EQ(menu->numberOfItems(), 3);
    EXPECT_EQ(player->marks, (std::vector<bool>{true, false, true, false, true, false}));
    EXPECT_EQ(presenter->shown().size(), 3u);
}

TEST_F(Extensions, WhatADragCarries) {
    auto folder = testsupport::makeTempDir("drag");
    DraggingInfo info;
    info.pasteboard = Pasteboard::withUniqueName();
    auto rows = PasteboardItem::make();
    rows->setData(archiveIndexSet(IndexSet{1, 4, 5, 6}), indexesPasteboardType());
    info.pasteboard->writeObjects({PasteboardItem::withURL("https://example.com/watch"),
                                   PasteboardItem::withURL(URL::fileURL(folder).absoluteString()),
                                   PasteboardItem::withURL("file:///tmp/notes.xyz"),
                                   PasteboardItem::withURL("file:///tmp/film.mkv"),
                                   PasteboardItem::withURL("file:///tmp/film.srt"), rows});
    DraggingItemType kinds = draggedKinds(info);
    EXPECT_EQ(kinds.rawValue, DraggingItemType::remoteURL | DraggingItemType::folder | DraggingItemType::video |
                                  DraggingItemType::subtitle | DraggingItemType::rows);
    EXPECT_EQ(draggedURLs(info).size(), 5u);
    auto indexes = draggedRowIndexes(info);
    ASSERT_TRUE(indexes);
    EXPECT_EQ(*indexes, (IndexSet{1, 4, 5, 6}));

    // The archive reads back single ranges and empty sets, and refuses anything but an index set.
    EXPECT_EQ(unarchiveIndexSet(archiveIndexSet(IndexSet::range(3, 2))), IndexSet::range(3, 2));
    EXPECT_EQ(unarchiveIndexSet(archiveIndexSet({})), IndexSet{});
    EXPECT_FALSE(unarchiveIndexSet(dataFromString("garbage")));
    PlistDictionary other;
    other["$archiver"] = "NSKeyedArchiver";
    other["$top"] = PlistDictionary{{"root", PlistUID{1}}};
    other["$objects"] = PlistArray{"$null", PlistDictionary{{"$class", PlistUID{2}}},
                                   PlistDictionary{{"$classname", "NSString"}}};
    EXPECT_FALSE(unarchiveIndexSet(PropertyListSerialization::write(other)));
}

// A drag of 100,000 separate rows: the index set is built and read back in time linear in its ranges (well under a
// second; adding each range used to rebuild the list, minutes at this size, which the bound catches on any machine).
TEST_F(Extensions, ManyDraggedRowRangesDecodeInLinearTime) {
    const auto start = std::chrono::steady_clock::now();
    IndexSet rows;
    for (long i = 0; i < 100000; ++i) rows.insertRange(i * 3, 2);
    auto back = unarchiveIndexSet(archiveIndexSet(rows));
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->ranges().size(), 100000u);
    EXPECT_EQ(*back, rows);
    EXPECT_LT(took, 5.0) << "took " << took << " s";
    // Ranges that touch or overlap still merge, wherever they come.
    IndexSet merged;
    for (long location : {10L, 0L, 20L, 5L, 14L, 2L}) merged.insertRange(location, 4);
    EXPECT_EQ(merged.ranges(), (std::vector<std::pair<long, long>>{{0, 9}, {10, 8}, {20, 4}}));  // location, length
}

TEST_F(Extensions, DrawTextRepeatsTheShadowAndFillsAfterAStroke) {
    RecordingContext context({200, 50});
    CurrentGraphicsContext current(context);
    Attributes a;
    a[TextAttribute::font] = Font::systemFont(13);
    a[TextAttribute::foregroundColor] = Color::whiteColor();
    a[TextAttribute::shadow] = Shadow{{0, 0}, 1, Color::black()};
    a[shadowDepthAttribute] = 3;
    ParagraphStyle centred;
    centred.alignment = TextAlignment::center;
    a[TextAttribute::paragraphStyle] = centred;
    drawText("Pause", {0, 0, 200, 50}, a, 1);
    auto glyphs = context.opsOf(RecordingContext::OpKind::drawGlyphs);
    ASSERT_EQ(glyphs.size(), 3u);
    EXPECT_EQ(glyphs[0].origin, glyphs[2].origin);
    auto layers = context.opsOf(RecordingContext::OpKind::endLayer);  // each pass composited with the shadow
    ASSERT_EQ(layers.size(), 3u);
    ASSERT_TRUE(layers[0].state.shadow);

    context.clear();
    a[TextAttribute::strokeWidth] = 3.0;
    a[TextAttribute::strokeColor] = Color::black();
    drawText("Pause", {0, 0, 200, 50}, a, 0.5);
    glyphs = context.opsOf(RecordingContext::OpKind::drawGlyphs);
    ASSERT_GE(glyphs.size(), 4u);
    EXPECT_EQ(glyphs.back().origin, glyphs.front().origin);
    EXPECT_TRUE(!glyphs.back().state.shadow || glyphs.back().state.shadow->blurRadius == 0);
    // Three shadowed passes in layers, then the fill pass outside any layer.
    EXPECT_EQ(context.opsOf(RecordingContext::OpKind::endLayer).size(), 3u);
    size_t lastLayer = 0, lastGlyphs = 0;
    for (size_t i = 0; i < context.ops().size(); ++i) {
        if (context.ops()[i].kind == RecordingContext::OpKind::endLayer) lastLayer = i;
        if (context.ops()[i].kind == RecordingContext::OpKind::drawGlyphs) lastGlyphs = i;
    }
    EXPECT_GT(lastGlyphs, lastLayer);
    EXPECT_DOUBLE_EQ(glyphs.front().state.fillColor.alpha, 0.5);
    // An empty string draws nothing; so does drawing without a current context.
    context.clear();
    drawText("", {0, 0, 10, 10}, a, 1);
    EXPECT_TRUE(context.ops().empty());
}

TEST_F(Extensions, TintedImagesAndTheWidthConstraint) {
    ImageRegistry::registerDrawn("dot_Template", {8, 8}, [](GraphicsContext& c, const Rect& r) {
        c.setFillColor(Color::black());
        c.fillEllipse(r);
    });
    auto button = std::make_shared<Button>(Rect{0, 0, 20, 20});
    setTintedImage(*button, "nothing", Color::whiteColor());
    EXPECT_FALSE(button->image().isValid());
    setTintedImage(*button, "dot_Template", std::nullopt);
    EXPECT_TRUE(button->image().isTemplate());
    setTintedImage(*button, "dot_Template", Color::rgb(1, 0, 0));
    EXPECT_FALSE(button->image().isTemplate());
    EXPECT_EQ(button->image().size(), (Size{8, 8}));
    EXPECT_TRUE(drawTinted(button->image(), std::nullopt, std::nullopt, {0, 0, 8, 8}));  // no current context: fine

    // The pixels: the tint fills the picture's shape and nothing around it; without a tint the picture keeps its
    // own colour; a shadow falls outside the shape, under the tinted picture.
    auto dot = ImageRegistry::named("dot_Template");
    ASSERT_TRUE(dot);
    auto drawn = [&](std::optional<Color> tint, std::optional<Shadow> shadow) {
        auto bitmap = std::make_shared<ImageContext>(24, 24, false);
        CurrentGraphicsContext current(*bitmap);
        EXPECT_TRUE(drawTinted(dot->withTemplate(false), tint, shadow, {4, 4, 16, 16}));
        return bitmap;
    };
    auto red = drawn(Color::rgb(1, 0, 0), std::nullopt);
    Color centre = red->pixel(12, 12);
    EXPECT_NEAR(centre.red, 1, 0.02);
    EXPECT_NEAR(centre.green, 0, 0.02);
    EXPECT_NEAR(centre.blue, 0, 0.02);
    EXPECT_NEAR(centre.alpha, 1, 0.02);
    EXPECT_NEAR(red->pixel(1, 1).alpha, 0, 0.01);    // outside the picture
    EXPECT_NEAR(red->pixel(5, 5).alpha, 0, 0.05);    // inside the picture's square, outside the dot
    Color plain = drawn(std::nullopt, std::nullopt)->pixel(12, 12);
    EXPECT_NEAR(plain.red, 0, 0.02);
    EXPECT_NEAR(plain.alpha, 1, 0.02);
    auto shadowed = drawn(Color::rgb(1, 0, 0), Shadow{{0, -3}, 0, Color::rgb(0, 0, 1)});
    EXPECT_NEAR(shadowed->pixel(12, 12).red, 1, 0.02);      // the tint on top
    Color below = shadowed->pixel(12, 21);                   // past the dot's lower edge, inside the shadow
    EXPECT_GT(below.alpha, 0.5);
    EXPECT_GT(below.blue, 0.9);
    EXPECT_NEAR(shadowed->pixel(12, 1).alpha, 0, 0.01);      // nothing above the dot

    auto view = std::make_shared<View>(Rect{0, 0, 100, 20});
    window->contentView()->addSubview(view);
    auto width = LayoutConstraint::makeConstant(view, LayoutConstraint::Attribute::width, 100);
    width->setIdentifier("width");
    view->addConstraint(width);
    setWidthConstraint(*view, 0, false);
    EXPECT_TRUE(view->isHidden());
    EXPECT_EQ(width->constant(), 0);
    setWidthConstraint(*view, 40, false);
    EXPECT_FALSE(view->isHidden());
    EXPECT_EQ(view->frame().size.width, 40);
    EXPECT_EQ(voiceDisplayName("en-us+f3", {{"VoiceName", "Anna"}}), "Anna");
    EXPECT_EQ(voiceDisplayName("en-us+f3", {}), "en-us+f3");
    EXPECT_EQ(contentTypes({"MKV", "srt", "unknownext", "mp4"}),
              (std::vector<std::string>{"org.matroska.mkv", "public.subrip-text", "public.mpeg-4"}));
}

// ---- Modal window and value transformer

TEST_F(Extensions, ClosingAModalWindowEndsWhicheverItRuns) {
    auto sheet = Window::create<ModalWindow>(Rect{0, 0, 100, 50}, WindowStyleMask::titled);
    long sheetCode = 99;
    window->beginSheet(sheet, [&](long code) { sheetCode = code; });
    auto dialog = Window::create<ModalWindow>(Rect{0, 0, 100, 50}, WindowStyleMask::titled);
    long modalCode = 99;
    DispatchQueue::main()->async([&] {
        sheet->close();  // ends the sheet with 0, leaves the modal session running
        EXPECT_EQ(app->modalWindow(), dialog);
        dialog->close();
    });
    modalCode = app->runModal(dialog);
    EXPECT_EQ(sheetCode, 0);
    EXPECT_EQ(modalCode, 0);
    EXPECT_TRUE(sheet->isClosed());
    EXPECT_TRUE(dialog->isClosed());
    // A sheet without a parent only closes.
    auto orphan = Window::create<ModalWindow>(Rect{0, 0, 10, 10}, WindowStyleMask::titled);
    orphan->close();
    EXPECT_TRUE(orphan->isClosed());
}

TEST(NumberIsZero, TransformsBothWays) {
    NumberIsZeroTransformer t;
    EXPECT_TRUE(t.allowsReverseTransformation());
    EXPECT_EQ(std::any_cast<bool>(t.transformedValue(0)), true);
    EXPECT_EQ(std::any_cast<bool>(t.transformedValue(5L)), false);
    EXPECT_FALSE(t.transformedValue(std::string("0")).has_value());
    EXPECT_FALSE(t.transformedValue(std::any()).has_value());
    EXPECT_EQ(std::any_cast<int64_t>(t.reverseTransformedValue(true)), 0);
    EXPECT_EQ(std::any_cast<int64_t>(t.reverseTransformedValue(false)), 1);
    EXPECT_FALSE(t.reverseTransformedValue(3).has_value());
    NumberIsZeroTransformer::registerTransformer();
    EXPECT_TRUE(ValueTransformer::named("NumberIsZero"));
}

}  // namespace

TEST(ContentTypes, EveryMediaExtensionHasAType) {
    std::vector<std::string> all, upper;
    for (const auto& [ext, kind] : mediaTypesByExtension()) {
        all.push_back(ext);
        std::string u = ext;
        for (auto& c : u) c = char(std::toupper(static_cast<unsigned char>(c)));
        upper.push_back(u);
    }
    const auto types = contentTypes(all);
    ASSERT_EQ(types.size(), all.size());
    EXPECT_EQ(contentTypes(upper), types);
    for (size_t i = 0; i < types.size(); ++i) EXPECT_FALSE(types[i].empty()) << all[i];
    EXPECT_EQ(contentTypes({"divx", "mka", "ttxt", "idx"}),
              (std::vector<std::string>{"org.tavren.video.divx", "org.tavren.audio.mka", "org.tavren.subtitle.ttxt",
                                        "org.tavren.subtitle.idx"}));
    EXPECT_TRUE(contentTypes({"exe", "", "mkv.bak"}).empty());
}

TEST(ErrorAlerts, MediaErrorsShowTheirTitleOthersTheirOwnTexts) {
    auto media = errorAlertTexts(std::make_exception_ptr(OmbrelError(OmbrelError::mediaNotPlayable)));
    EXPECT_EQ(media.message, title(OmbrelError(OmbrelError::mediaNotPlayable)));
    EXPECT_EQ(media.message, "The media cannot be played.");
    EXPECT_FALSE(media.information);
    auto file = errorAlertTexts(std::make_exception_ptr(std::runtime_error("The file /x cannot be reached")));
    EXPECT_EQ(file.message, "The file /x cannot be reached");
    EXPECT_FALSE(file.information);
    auto recoverable = errorAlertTexts(std::make_exception_ptr(RecoverableError("No disc", "Insert a disc.")));
    EXPECT_EQ(recoverable.message, "No disc");
    EXPECT_EQ(recoverable.information, std::optional<std::string>("Insert a disc."));
    EXPECT_FALSE(errorAlertTexts(std::make_exception_ptr(42)).message.empty());
}

namespace {

// Records every alert with its sheet parent and whether that parent was on screen when the alert came up.
struct AlertRecorder : ScriptedPanelPresenter {
    struct Seen {
        std::string message, information;
        std::shared_ptr<Window> parent;
        bool parentVisible = false;
    };
    std::vector<Seen> seen;
    long runAlert(Alert& alert, const std::shared_ptr<Window>& sheetParent) override {
        seen.push_back({alert.messageText, alert.informativeText, sheetParent, sheetParent && sheetParent->isVisible()});
        return ScriptedPanelPresenter::runAlert(alert, sheetParent);
    }
};

}  // namespace

TEST_F(Extensions, AnAlertOnAHiddenWindowBringsItUpRunsAsItsSheetAndThenItsCompletion) {
    auto recorder = std::make_shared<AlertRecorder>();
    PanelPresenter::set(recorder);
    auto controller = std::make_shared<WindowController>();
    controller->setWindow(window);
    window->orderOut(nullptr);
    ASSERT_FALSE(window->isVisible());
    int completions = 0;
    showAlert("Message", std::nullopt, window, [&] { ++completions; });
    showErrorAlert(std::make_exception_ptr(RecoverableError("No disc", "Insert a disc.")), nullptr,
                   [&] { completions += 10; });
    PanelPresenter::set(nullptr);
    ASSERT_EQ(recorder->seen.size(), 2u);
    EXPECT_EQ(recorder->seen[0].message, "Message");
    EXPECT_EQ(recorder->seen[0].information, "");
    EXPECT_TRUE(recorder->seen[0].parent == window);
    EXPECT_TRUE(recorder->seen[0].parentVisible);
    EXPECT_TRUE(recorder->shown()[0].asSheet);
    EXPECT_EQ(recorder->shown()[0].buttons, std::vector<std::string>{"OK"});
    // Without a window: application-modal, with the error's own texts.
    EXPECT_EQ(recorder->seen[1].message, "No disc");
    EXPECT_EQ(recorder->seen[1].information, "Insert a disc.");
    EXPECT_FALSE(recorder->shown()[1].asSheet);
    EXPECT_EQ(completions, 11);
}

TEST(SenderTags, AnItemOrAViewGivesItsTagAnythingElseNone) {
    auto item = MenuItem::make("1.5×", "changePlaySpeed:");
    item->setTag(150);
    auto button = Button::make("Next", "openNext:");
    button->setTag(7);
    auto view = std::make_shared<View>(Rect{0, 0, 10, 10});
    auto window = Window::make({0, 0, 10, 10});
    EXPECT_EQ(senderTag(item.get()), std::optional<long>(150));
    EXPECT_EQ(senderTag(button.get()), std::optional<long>(7));
    EXPECT_EQ(senderTag(view.get()), std::optional<long>(view->tag()));
    EXPECT_EQ(senderTag(window.get()), std::nullopt);
    EXPECT_EQ(senderTag(nullptr), std::nullopt);
}
