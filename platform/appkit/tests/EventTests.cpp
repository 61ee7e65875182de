/*
 * Checks the tables that turn key codes, modifiers and event types into the platform's numbers,
 * then how the application passes events on to windows, views, menu items and its delegate. The
 * table tests call plain functions; the others run on the AppKitTest fixture and send events
 * through the application. In the routing tests, recorders and the delegate append strings to one
 * shared log, so a single comparison shows who took an event and in what order. The modal tests
 * queue their steps on the main queue before calling runModal, because that call does not return
 * until the session is stopped.
 */
#include "AppKitTestSupport.h"

#include "platform/appkit/KeyCodes.h"

using namespace platform;
using namespace appkit_test;

namespace {

// One row drives three lookups. For {1, escape, 0x1B}, evdev 1 and X11 9 must both give the escape
// key code, and that key code must give the character 0x1B.
struct KeyRow {
    unsigned evdev;
    uint16_t keyCode;
    char32_t special;  // 0: the layout gives the character
};

// Evdev codes from linux/input-event-codes.h against the platform's virtual key codes.
const KeyRow kKeys[] = {
    {30, KeyCode::ansiA, 0},           {48, KeyCode::ansiB, 0},          {46, KeyCode::ansiC, 0},
    {16, KeyCode::ansiQ, 0},           {44, KeyCode::ansiZ, 0},          {11, KeyCode::ansi0, 0},
    {2, KeyCode::ansi1, 0},            {10, KeyCode::ansi9, 0},          {12, KeyCode::ansiMinus, 0},
    {13, KeyCode::ansiEqual, 0},       {26, KeyCode::ansiLeftBracket, 0}, {27, KeyCode::ansiRightBracket, 0},
    {39, KeyCode::ansiSemicolon, 0},   {40, KeyCode::ansiQuote, 0},      {41, KeyCode::ansiGrave, 0},
    {43, KeyCode::ansiBackslash, 0},   {51, KeyCode::ansiComma, 0},      {52, KeyCode::ansiPeriod, 0},
    {53, KeyCode::ansiSlash, 0},       {57, KeyCode::space, 0},          {1, KeyCode::escape, 0x1B},
    {28, KeyCode::returnKey, 0x0D},    {15, KeyCode::tab, 0x09},         {14, KeyCode::deleteKey, 0x7F},
    {111, KeyCode::forwardDelete, 0xF728}, {103, KeyCode::upArrow, 0xF700}, {108, KeyCode::downArrow, 0xF701},
    {105, KeyCode::leftArrow, 0xF702}, {106, KeyCode::rightArrow, 0xF703}, {102, KeyCode::home, 0xF729},
    {107, KeyCode::end, 0xF72B},       {104, KeyCode::pageUp, 0xF72C},   {109, KeyCode::pageDown, 0xF72D},
    {110, KeyCode::help, 0xF746},      {59, KeyCode::f1, 0xF704},        {68, KeyCode::f10, 0xF70D},
    {87, KeyCode::f11, 0xF70E},        {88, KeyCode::f12, 0xF70F},       {96, KeyCode::keypadEnter, 0x03},
    {82, KeyCode::keypad0, 0},         {73, KeyCode::keypad9, 0},        {78, KeyCode::keypadPlus, 0},
    {74, KeyCode::keypadMinus, 0},     {55, KeyCode::keypadMultiply, 0}, {98, KeyCode::keypadDivide, 0},
    {113, KeyCode::mute, 0},           {114, KeyCode::volumeDown, 0},    {115, KeyCode::volumeUp, 0},
    // PC modifiers: Ctrl plays Command, Alt plays Option, Super plays Control.
    {29, KeyCode::command, 0},         {97, KeyCode::rightCommand, 0},   {56, KeyCode::option, 0},
    {100, KeyCode::rightOption, 0},    {125, KeyCode::control, 0},       {126, KeyCode::rightControl, 0},
    {42, KeyCode::shift, 0},           {54, KeyCode::rightShift, 0},     {58, KeyCode::capsLock, 0},
};

TEST(KeyCodes, EvdevAndX11CodesMapToVirtualKeyCodesAndSpecialCharacters) {
    for (const auto& row : kKeys) {
        auto code = keyCodeFromEvdev(row.evdev);
        // An assertion that ends the test, since the next line dereferences the optional.
        ASSERT_TRUE(code.has_value()) << row.evdev;
        EXPECT_EQ(*code, row.keyCode) << "evdev " << row.evdev;
        // X11 key codes are the evdev codes plus 8, so evdev 30 is X11 38. Whole optionals are
        // compared, so an empty X11 result fails as well.
        EXPECT_EQ(keyCodeFromX11(row.evdev + 8), code) << "x11 " << row.evdev + 8;
        EXPECT_EQ(specialCharacterForKeyCode(row.keyCode), row.special) << "evdev " << row.evdev;
    }
    // Keys the platform's keyboards lack, and codes out of range.
    EXPECT_FALSE(keyCodeFromEvdev(0).has_value());
    EXPECT_FALSE(keyCodeFromEvdev(70).has_value());  // Scroll Lock
    EXPECT_FALSE(keyCodeFromEvdev(9999).has_value());
    // X11 codes below 8 have no evdev counterpart. Taking 8 from an unsigned 3 would wrap round to
    // a huge number, and the result must still be empty.
    EXPECT_FALSE(keyCodeFromX11(3).has_value());
    // Escape and Space as the player's window routing expects them.
    EXPECT_EQ(KeyCode::escape, 53);
    EXPECT_EQ(KeyCode::space, 49);
}

TEST(KeyCodes, ModifierKeysAndPCModifierFlags) {
    EXPECT_TRUE(isModifierKeyCode(KeyCode::command));
    EXPECT_TRUE(isModifierKeyCode(KeyCode::rightControl));
    EXPECT_FALSE(isModifierKeyCode(KeyCode::ansiA));

    // The booleans stand in the order of the function's arguments. The flags add up: with all four
    // held, 0x100000 + 0x80000 + 0x20000 + 0x40000 = 0x1E0000.
    struct Row {
        bool ctrl, alt, shift, super;
        uint64_t flags;
    } rows[] = {
        {true, false, false, false, 0x100000},  {false, true, false, false, 0x80000},
        {false, false, true, false, 0x20000},   {false, false, false, true, 0x40000},
        {true, true, true, true, 0x1E0000},     {false, false, false, false, 0},
    };
    for (auto& r : rows) EXPECT_EQ(modifierFlagsFromPC(r.ctrl, r.alt, r.shift, r.super), r.flags);
    // The last two arguments can be left out, as in the loop above. Set together they contribute
    // 0x200000 + 0x10000 and leave the four modifier bits clear.
    EXPECT_EQ(modifierFlagsFromPC(false, false, false, false, true, true), 0x210000u);
    EXPECT_EQ(ModifierFlags::shortcutMask, 0x1E0000u);
    EXPECT_EQ(ModifierFlags::deviceIndependentFlagsMask, 0xFFFF0000u);
    // The event carries 0x100008. Masking with 0xFFFF0000 drops the low 16 bits, where the device
    // bit lies, and leaves 0x100000, the command flag alone.
    Event e = Event::key(EventType::keyDown, KeyCode::ansiQ, "q", "q", ModifierFlags::command | 0x8 /* device bit */);
    EXPECT_EQ(e.deviceIndependentModifierFlags(), ModifierFlags::command);
}

// These values are the platform's own event numbers, so adding or reordering an enumerator must
// not shift them.
TEST(KeyCodes, EventTypeNumbers) {
    EXPECT_EQ(int(EventType::leftMouseDown), 1);
    EXPECT_EQ(int(EventType::leftMouseUp), 2);
    EXPECT_EQ(int(EventType::rightMouseUp), 4);
    EXPECT_EQ(int(EventType::keyDown), 10);
    EXPECT_EQ(int(EventType::flagsChanged), 12);
    EXPECT_EQ(int(EventType::scrollWheel), 22);
    EXPECT_EQ(int(EventType::otherMouseUp), 26);
    EXPECT_EQ(int(EventType::magnify), 30);
}

// Sets up one window whose first responder records what reaches it, and a main menu with a single
// Playback submenu. Tests read the outcome from the log, which they clear between steps.
class KeyRouting : public AppKitTest {
protected:
    void SetUp() override {
        AppKitTest::SetUp();
        window = makeWindow();
        view = std::make_shared<Recorder>("view", Rect{0, 0, 100, 100});
        // The recorder keeps a pointer to the fixture's log, so several recorders can write to the
        // same list and clearing it affects them all.
        view->log = &log;
        window->contentView()->addSubview(view);
        // Key events and menu actions start at the first responder, so without this the view would
        // not be the one to log them.
        window->makeFirstResponder(view);
        menu = Menu::make("Main");
        auto playback = menu->addItem("Playback", "", "");
        playback->setSubmenu(Menu::make("Playback"));
        auto play = playback->submenu()->addItem("Play", "togglePlay:", " ");
        // Items match with Command unless told otherwise, as "w" below does. A mask of 0 lets a
        // bare Space match.
        play->setKeyEquivalentModifierMask(0);
        playback->submenu()->addItem("Close", "performClose:", "w");
        playback->submenu()->addItem("Open Next", "openNext:", "N");  // upper case: ⇧⌘N
        app->setMainMenu(menu);
        // The menu items name an action but no target, so the action looks for a responder that
        // handles it. Claimed here, it appears in the log as "view:" followed by the action.
        view->handles("togglePlay:");
        view->handles("performClose:");
        view->handles("openNext:");
    }
    std::shared_ptr<Window> window;
    std::shared_ptr<Recorder> view;
    std::shared_ptr<Menu> menu;
    std::vector<std::string> log;
};

TEST_F(KeyRouting, CommandKeysMatchMenuKeyEquivalentsAndPlainKeysOnlyWhenNobodyTakesThem) {
    app->sendEvent(Event::key(EventType::keyDown, KeyCode::ansiW, "w", "w", ModifierFlags::command, window));
    EXPECT_EQ(log, std::vector<std::string>{"view:performClose:"});
    log.clear();
    // ⌘N without shift does not match ⇧⌘N; with shift it does.
    app->sendEvent(Event::key(EventType::keyDown, KeyCode::ansiN, "n", "n", ModifierFlags::command, window));
    EXPECT_TRUE(log.empty());
    app->sendEvent(Event::key(EventType::keyDown, KeyCode::ansiN, "N", "N",
                              ModifierFlags::command | ModifierFlags::shift, window));
    EXPECT_EQ(log, std::vector<std::string>{"view:openNext:"});
    log.clear();
    // Space has no command flag: the first responder chain sees it first, then the menu.
    app->sendEvent(Event::key(EventType::keyDown, KeyCode::space, " ", " ", 0, window));
    EXPECT_EQ(log, std::vector<std::string>{"view:togglePlay:"});
    log.clear();
    // Overrides keyDown without passing the event on, which ends its journey before the menu is
    // asked.
    class Taker : public Recorder {
    public:
        using Recorder::Recorder;
        void keyDown(const Event&) override { log->push_back("taker:keyDown"); }
    };
    auto taker = std::make_shared<Taker>("taker", Rect{0, 0, 10, 10});
    taker->log = &log;
    window->contentView()->addSubview(taker);
    window->makeFirstResponder(taker);
    app->sendEvent(Event::key(EventType::keyDown, KeyCode::space, " ", " ", 0, window));
    // The same Space press now leaves one entry: togglePlay: is absent because the key was taken.
    EXPECT_EQ(log, std::vector<std::string>{"taker:keyDown"});
}

TEST_F(KeyRouting, ModalSessionBlocksOtherWindowsAndTheMainMenu) {
    auto dialog = Window::make({0, 0, 200, 100}, WindowStyleMask::titled);
    auto button = std::make_shared<Recorder>("dialogView", Rect{0, 0, 200, 100});
    button->log = &log;
    dialog->contentView()->addSubview(button);
    // Queued before runModal, and run by the session's own loop. Capturing by reference works
    // because runModal returns only after this block has called stopModal, while the locals still
    // exist.
    DispatchQueue::main()->async([&] {
        // Inside the session: a click on the other window and a menu key are dropped.
        app->sendEvent(Event::key(EventType::keyDown, KeyCode::ansiW, "w", "w", ModifierFlags::command, window));
        app->sendEvent(Event::mouse(EventType::leftMouseDown, {5, 5}, 0, 1, window));
        // The code given here becomes the return value of runModal.
        app->stopModal(7);
    });
    EXPECT_EQ(app->runModal(dialog), 7);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(app->modalWindow(), nullptr);
    // Nested sessions end innermost first.
    auto second = Window::make({0, 0, 100, 100}, WindowStyleMask::titled);
    long inner = 0;
    DispatchQueue::main()->async([&] {
        // Queued before the inner runModal, so the inner loop runs it. stopModal(2) ends the inner
        // session, inner becomes 2, and only then does stopModal(1) end the outer one.
        DispatchQueue::main()->async([&] { app->stopModal(2); });
        inner = app->runModal(second);
        app->stopModal(1);
    });
    EXPECT_EQ(app->runModal(dialog), 1);
    EXPECT_EQ(inner, 2);
    DispatchQueue::main()->async([&] { app->abortModal(); });
    EXPECT_EQ(app->runModal(dialog), ModalResponse::abort);
}

// The menu bar is the application's in a modal window too: a key equivalent the modal window does not take is its
// menu item's, and the action goes along the modal window's chain to the application, never to a window it blocks.
TEST_F(KeyRouting, InAModalSessionTheMainMenusKeysGoAlongTheModalWindowsChain) {
    // Stands at the end of the action chain: it handles showInfo: when no view or window has, and
    // logs it under the name "application".
    class Delegate : public ActionObject, public ApplicationDelegate {
    public:
        explicit Delegate(std::vector<std::string>* log) {
            // The lambda copies the pointer, so it stays usable after the constructor's parameter
            // is gone.
            addAction("showInfo:", [log](Object*) { log->push_back("application:showInfo:"); });
        }
    };
    auto delegate = std::make_shared<Delegate>(&log);
    app->setDelegate(delegate);
    menu->itemAt(0)->submenu()->addItem("Info", "showInfo:", "i");
    // Only the blocked player window's view takes this one.
    menu->itemAt(0)->submenu()->addItem("Mute", "toggleMute:", "m");
    view->handles("toggleMute:");
    // A panel that never becomes main: the player window stays the main window behind it.
    auto dialog = Window::make({0, 0, 200, 100}, WindowStyleMask::titled | WindowStyleMask::utilityWindow);
    auto field = std::make_shared<Recorder>("dialogView", Rect{0, 0, 200, 100});
    field->log = &log;
    // Both the blocked view and this one handle openNext:, so the name in the log tells which
    // window's chain was followed.
    field->handles("openNext:");
    dialog->contentView()->addSubview(field);
    dialog->makeFirstResponder(field);
    DispatchQueue::main()->async([&] {
        // The same three keys go first to the blocked window, then to the modal one, and must act
        // alike. Six events give four entries: each round logs showInfo: and openNext:, while
        // toggleMute: finds no handler in the modal window's chain.
        for (const auto& on : {window, dialog}) {
            app->sendEvent(Event::key(EventType::keyDown, KeyCode::ansiI, "i", "i", ModifierFlags::command, on));
            app->sendEvent(Event::key(EventType::keyDown, KeyCode::ansiM, "m", "m", ModifierFlags::command, on));
            app->sendEvent(Event::key(EventType::keyDown, KeyCode::ansiN, "N", "N",
                                      ModifierFlags::command | ModifierFlags::shift, on));
        }
        app->stopModal(3);
    });
    EXPECT_EQ(app->runModal(dialog), 3);
    // The blocked window is still the main window, so an action sent along the main window's chain
    // would have reached its view and shown up in the log.
    EXPECT_EQ(app->mainWindow(), window);
    EXPECT_EQ(log, (std::vector<std::string>{"application:showInfo:", "dialogView:openNext:", "application:showInfo:",
                                             "dialogView:openNext:"}));
    // The delegate writes to this fixture's log, so it is detached before the log goes away.
    app->setDelegate(nullptr);
}

TEST_F(AppKitTest, TerminationAsksTheDelegate) {
    class Delegate : public ActionObject, public ApplicationDelegate {
    public:
        // Asked for at each terminate call, so the test can change the answer between calls.
        TerminateReply reply = TerminateReply::cancel;
        int willTerminate = 0;
        TerminateReply applicationShouldTerminate(Application&) override { return reply; }
        void applicationWillTerminate(Application&) override { ++willTerminate; }
    };
    auto d = std::make_shared<Delegate>();
    app->setDelegate(d);
    app->terminate();
    EXPECT_FALSE(app->isTerminated());
    // With this answer terminate returns while the application is still running; the reply below
    // completes it.
    d->reply = ApplicationDelegate::TerminateReply::later;
    app->terminate();
    EXPECT_FALSE(app->isTerminated());
    app->replyToApplicationShouldTerminate(true);
    EXPECT_TRUE(app->isTerminated());
    // Of the cancelled attempt, the postponed one and the final reply, just one may announce
    // termination.
    EXPECT_EQ(d->willTerminate, 1);
}

TEST_F(AppKitTest, ActiveStateNotificationsAndCurrentEvent) {
    // Drops whatever setting up has already posted, so the list holds the two calls below alone.
    notifications.clear();
    app->deactivate();
    app->activate();
    EXPECT_EQ(notifications, (std::vector<std::string>{"NSApplicationWillResignActiveNotification",
                                                       "NSApplicationDidResignActiveNotification",
                                                       "NSApplicationWillBecomeActiveNotification",
                                                       "NSApplicationDidBecomeActiveNotification"}));
    auto window = makeWindow();
    class Peek : public View {
    public:
        using View::View;
        int seenClicks = -1;
        // Reads the click count from the application's current event instead of the argument,
        // which proves that it is set during delivery. A seenClicks of -1 would mean the view was
        // not reached.
        void mouseDown(const Event&) override { seenClicks = Application::shared()->currentEvent()->clickCount; }
    };
    auto peek = std::make_shared<Peek>(Rect{0, 0, 100, 100});
    window->contentView()->addSubview(peek);
    app->sendEvent(Event::mouse(EventType::leftMouseDown, {10, 10}, 0, 2, window));
    EXPECT_EQ(peek->seenClicks, 2);
    // The current event lasts only as long as its delivery.
    EXPECT_EQ(app->currentEvent(), nullptr);
}

TEST_F(AppKitTest, CursorHiddenUntilTheMouseMoves) {
    auto window = makeWindow();
    Cursor::setHiddenUntilMouseMoves(true);
    EXPECT_TRUE(Cursor::isHidden());
    app->sendEvent(Event::key(EventType::keyDown, KeyCode::ansiA, "a", "a", 0, window));
    EXPECT_TRUE(Cursor::isHidden());
    app->sendEvent(Event::mouse(EventType::mouseMoved, {5, 5}, 0, 0, window));
    EXPECT_FALSE(Cursor::isHidden());
    // Hiding is counted: two hides and one unhide leave the cursor hidden, and the second unhide
    // shows it.
    Cursor::hide();
    Cursor::hide();
    Cursor::unhide();
    EXPECT_TRUE(Cursor::isHidden());
    Cursor::unhide();
    EXPECT_FALSE(Cursor::isHidden());
}

}  // namespace
