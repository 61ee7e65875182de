#include "AppKitTestSupport.h"

using namespace platform;
using namespace appkit_test;

namespace {

class MenuLog : public MenuDelegate {
public:
    std::vector<std::string> log;
    void menuNeedsUpdate(Menu& m) override { log.push_back("needsUpdate:" + m.title()); }
    void menuWillOpen(Menu& m) override { log.push_back("willOpen:" + m.title()); }
    void menuDidClose(Menu& m) override { log.push_back("didClose:" + m.title()); }
};

class MenuTest : public AppKitTest {
protected:
    void SetUp() override {
        AppKitTest::SetUp();
        window = makeWindow();
        target = std::make_shared<Recorder>("target", Rect{0, 0, 50, 50});
        target->log = &log;
        window->contentView()->addSubview(target);
        window->makeFirstResponder(target);
    }
    std::shared_ptr<Window> window;
    std::shared_ptr<Recorder> target;
    std::vector<std::string> log;
};

TEST_F(MenuTest, AlternatesShowWhileTheirModifiersAreHeld) {
    auto menu = Menu::make("Video");
    auto half = menu->addItem("Half Size", "sizeToHalfSize:", "0");
    auto halfAlt = menu->addItem("Half Size (Fit)", "fitHalf:", "0");
    halfAlt->setAlternate(true);
    halfAlt->setKeyEquivalentModifierMask(ModifierFlags::command | ModifierFlags::option);
    auto normal = menu->addItem("Normal Size", "sizeToActualSize:", "1");
    auto hiddenOne = menu->addItem("Hidden", "hidden:", "");
    hiddenOne->setHidden(true);
    auto titles = [](const std::vector<MenuItemPtr>& items) {
        std::vector<std::string> t;
        for (auto& i : items) t.push_back(i->title());
        return t;
    };
    EXPECT_EQ(titles(menu->displayedItems(0)), (std::vector<std::string>{"Half Size", "Normal Size"}));
    EXPECT_EQ(titles(menu->displayedItems(ModifierFlags::command | ModifierFlags::option | 0x100)),
              (std::vector<std::string>{"Half Size (Fit)", "Normal Size"}));
    EXPECT_EQ(titles(menu->displayedItems(ModifierFlags::option)), (std::vector<std::string>{"Half Size", "Normal Size"}));
    // Key equivalents pick the item whose mask matches exactly.
    EXPECT_EQ(menu->itemForKeyEquivalent(Event::key(EventType::keyDown, 0, "0", "0", ModifierFlags::command)), half);
    EXPECT_EQ(menu->itemForKeyEquivalent(
                  Event::key(EventType::keyDown, 0, "0", "0", ModifierFlags::command | ModifierFlags::option)),
              halfAlt);
    EXPECT_EQ(menu->itemForKeyEquivalent(Event::key(EventType::keyDown, 0, "1", "1", ModifierFlags::control)), nullptr);
    // A scripted pop-up with ⌥ held offers the alternate.
    target->handles("fitHalf:");
    presenter->setModifierFlags(ModifierFlags::command | ModifierFlags::option);
    presenter->chooseTitle("Half Size (Fit)");
    EXPECT_TRUE(menu->popUpMenuPositioningItem(nullptr, {0, 0}, target));
    EXPECT_EQ(log, std::vector<std::string>{"target:fitHalf:"});
    (void)normal;
}

// A key with Shift goes to the item bound to it with Shift, wherever it stands, before the allowance that lets a
// character typed with Shift ("?") reach an item bound without it: ⌥⇧→ is not the ⌥→ item's, which comes first.
TEST_F(MenuTest, AKeyWithShiftGoesToItsOwnItemBeforeTheShiftAllowance) {
    const std::string right = "\uF703";
    auto menu = Menu::make("Playback");
    auto forward = menu->addItem("Forward 30 sec.", "seekForward:", right);
    forward->setKeyEquivalentModifierMask(ModifierFlags::option);
    auto sub = Menu::make("More");
    menu->addItem("More", "", "")->setSubmenu(sub);
    auto further = sub->addItem("Forward 300 sec.", "seekForward:", right);
    further->setKeyEquivalentModifierMask(ModifierFlags::option | ModifierFlags::shift);
    auto help = menu->addItem("Help", "showHelp:", "?");
    help->setKeyEquivalentModifierMask(ModifierFlags::command);
    struct Case {
        std::string chars;
        uint64_t flags;
        MenuItemPtr expected;
    };
    const std::vector<Case> cases{
        {right, ModifierFlags::option, forward},
        {right, ModifierFlags::option | ModifierFlags::shift, further},
        {"?", ModifierFlags::command | ModifierFlags::shift, help},  // "?" is typed with Shift
        {"?", ModifierFlags::command, help},
    };
    for (const auto& c : cases)
        EXPECT_EQ(menu->itemForKeyEquivalent(Event::key(EventType::keyDown, 0, c.chars, c.chars, c.flags)), c.expected)
            << c.chars << " " << c.flags;
}

TEST_F(MenuTest, StatesIncludingMixedAndTheirDisplay) {
    auto menu = Menu::make("Subtitle");
    auto on = menu->addItem("Track 1", "toggleTrack:", "");
    auto mixed = menu->addItem("All", "toggleTrack:", "");
    auto off = menu->addItem("Track 2", "toggleTrack:", "");
    on->setState(ControlState::on);
    mixed->setState(ControlState::mixed);
    mixed->setTag(-1);
    off->setTag(7);
    target->handles("toggleTrack:");
    Object* sender = nullptr;
    target->addAction("toggleTrack:", [&](Object* s) { sender = s; });
    presenter->chooseIndex(1);
    EXPECT_TRUE(menu->popUpMenuPositioningItem(nullptr, {0, 0}, target));
    ASSERT_EQ(presenter->shown().size(), 1u);
    EXPECT_EQ(presenter->shown()[0].states, (std::vector<int>{1, -1, 0}));
    EXPECT_EQ(sender, mixed.get());
    EXPECT_EQ(static_cast<MenuItem*>(sender)->tag(), -1);
    EXPECT_EQ(ControlState::mixed, -1);
}

TEST_F(MenuTest, PopUpRunsTheDelegateHooksAndADismissalSendsNothing) {
    auto menu = Menu::make("Speed");
    auto delegate = std::make_shared<MenuLog>();
    menu->setDelegate(delegate);
    auto sub = menu->addItem("More", "", "");
    sub->setSubmenu(Menu::make("More"));
    auto subDelegate = std::make_shared<MenuLog>();
    sub->submenu()->setDelegate(subDelegate);
    auto deep = sub->submenu()->addItem("2×", "changePlaySpeed:", "");
    deep->setTag(200);
    target->handles("changePlaySpeed:");
    presenter->dismiss();
    EXPECT_FALSE(menu->popUpMenuPositioningItem(nullptr, {1, 2}, target));
    EXPECT_EQ(delegate->log, (std::vector<std::string>{"needsUpdate:Speed", "willOpen:Speed", "didClose:Speed"}));
    EXPECT_TRUE(log.empty());
    // Choosing inside the submenu opens and closes it on the way; the action comes after the menus close.
    presenter->choose([&](Menu&) { return deep; });
    EXPECT_TRUE(menu->popUpMenuPositioningItem(nullptr, {1, 2}, target));
    EXPECT_EQ(subDelegate->log, (std::vector<std::string>{"needsUpdate:More", "willOpen:More", "didClose:More"}));
    EXPECT_EQ(log, std::vector<std::string>{"target:changePlaySpeed:"});
    EXPECT_EQ(presenter->shown().back().location, (Point{1, 2}));
    EXPECT_FALSE(menu->isOpen());
}

TEST_F(MenuTest, DisabledChoicesAndSeparatorsSendNothing) {
    auto menu = Menu::make("M");
    auto header = menu->addItem("Header", "", "");
    menu->addItem(MenuItem::separator());
    auto nobody = menu->addItem("Nobody", "nobody:", "");
    presenter->chooseTitle("Header");
    EXPECT_FALSE(menu->popUpMenuPositioningItem(nullptr, {}, target));
    presenter->chooseIndex(1);
    EXPECT_FALSE(menu->popUpMenuPositioningItem(nullptr, {}, target));
    presenter->chooseTitle("Nobody");
    EXPECT_FALSE(menu->popUpMenuPositioningItem(nullptr, {}, target));
    EXPECT_EQ(presenter->shown().back().itemTitles, (std::vector<std::string>{"Header", "-", "Nobody"}));
    EXPECT_EQ(presenter->shown().back().enabled, (std::vector<bool>{false, false, false}));
    (void)header;
    (void)nobody;
}

TEST_F(MenuTest, ItemBookkeeping) {
    auto menu = Menu::make("M");
    auto a = menu->addItem("A", "a:", "");
    a->setTag(5);
    auto b = MenuItem::make("B", "b:");
    menu->insertItem(b, 0);
    EXPECT_EQ(menu->indexOfItem(*a), 1);
    EXPECT_EQ(menu->itemWithTag(5), a);
    EXPECT_EQ(menu->indexOfItemWithTitle("B"), 0);
    auto other = Menu::make("Other");
    other->addItem(a);  // moving an item takes it out of its old menu
    EXPECT_EQ(menu->numberOfItems(), 1);
    EXPECT_EQ(a->menu(), other);
    auto sub = Menu::make("Sub");
    b->setSubmenu(sub);
    EXPECT_EQ(sub->supermenu(), menu);
    b->setHidden(true);
    auto c = sub->addItem("C", "c:", "");
    EXPECT_TRUE(c->isHiddenOrHasHiddenAncestor());
    EXPECT_EQ(c->parentItem(), b);
    menu->removeAllItems();
    EXPECT_EQ(sub->supermenu(), nullptr);
    EXPECT_EQ(b->menu(), nullptr);
}

TEST_F(MenuTest, RightClickPopsUpTheViewsMenu) {
    auto menu = Menu::make("Context");
    menu->addItem("Show in Folder", "showInFinder:", "");
    target->handles("showInFinder:");
    target->setMenu(menu);
    presenter->chooseTitle("Show in Folder");
    app->sendEvent(Event::mouse(EventType::rightMouseDown, {10, 10}, 0, 1, window));
    EXPECT_EQ(log, std::vector<std::string>{"target:showInFinder:"});
    EXPECT_EQ(presenter->shown().back().location, (Point{10, 10}));
}

}  // namespace
