/*
 * Drives an Application through window, volume, audio and key events and compares what it
 * announces or performs with literal expectations. An event reaches the application, which asks
 * the fake documents about windows and media and posts notifications; the fixture's observers turn
 * those into strings in `posted`. takePosted() and the fake's take() both empty their log, so an
 * expectation covers what happened since the previous drain. Stored settings, the key layout, the
 * notification centre and the main queue are shared by the whole process, which is why SetUp and
 * TearDown reset state around each test.
 */
#include <gtest/gtest.h>

#include "ShellTestSupport.h"
#include "application/engine/playback/AudioDevice.h"
#include "application/foundation/KeyEquivalents.h"
#include "application/foundation/ObservationCenter.h"
#include "application/foundation/Settings.h"
#include "application/foundation/ShortcutPresets.h"
#include "platform/coreaudio/AudioHardware.h"
#include "application/shell/Application.h"
#include "platform/appkit/Control.h"
#include "platform/appkit/Event.h"
#include "platform/appkit/Menu.h"
#include "platform/appkit/TextField.h"
#include "platform/appkit/View.h"
#include "platform/appkit/Screen.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/system/VolumeMonitor.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/system/KeyboardLayout.h"
#include "server-framework/NetworkFileManager.h"

namespace tavren {
namespace {

using platform::Window;
using shelltests::FakeDocuments;

// Every test starts with no stored settings (none of another test's, none a user may have), and leaves none.
void clearStoredSettings() {
    auto store = platform::UserDefaults::standard();
    for (const auto& [name, value] : store->persistentDomain()) store->removeObject(name);
}

// Gives each test a fresh, active application with its own fake documents and a log of main player
// window changes. The order inside SetUp and TearDown matters, as shared state must be clean
// before the application is made and observers must go before the windows do.
class ApplicationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Comes before Application::make, since set-up reads the stored settings.
        clearStoredSettings();
        // Runs blocks an earlier test left on the main queue, so that they cannot fire in the
        // middle of this one.
        platform::DispatchQueue::drainMain();
        platform::Screen::setScreens({platform::Screen::make({0, 0, 1920, 1080}, {0, 0, 1920, 1055}, 1, 60)});
        documents = std::make_shared<FakeDocuments>();
        app = Application::make(documents);
        // The application must be active: windowDidResignKey leaves the main player window alone
        // while it is not.
        app->activate();
        auto& center = platform::NotificationCenter::defaultCenter();
        // The loop walks pointers to the two static names. The closure copies the pointer, which
        // stays valid after the loop, and comparing addresses later tells "will" from "did".
        for (const auto* name : {&Application::willChangeMainPlayerWindowNotification,
                                 &Application::didChangeMainPlayerWindowNotification})
            tokens.push_back(center.addObserver(*name, app, [this, name](const platform::Notification&) {
                // The window is read while the notification is being delivered, so "will" records
                // the outgoing window and "did" the incoming one. Going from no window to "first"
                // gives "will none", then "did first".
                auto w = app->mainPlayerWindow();
                posted.push_back((name == &Application::willChangeMainPlayerWindowNotification ? "will " : "did ") +
                                 (w ? w->title() : std::string("none")));
            }));
    }
    void TearDown() override {
        // The observers hold `this` and go first; closing the windows below can change the main
        // player window and would otherwise still write to `posted`.
        for (auto& t : tokens) platform::NotificationCenter::defaultCenter().removeObserver(t);
        for (auto& w : windows) w->close();
        // A test may have set a pointer to a layout that is a local of its body. That layout is
        // gone by now, so the pointer has to be dropped here.
        setKeyEquivalentLayout(nullptr);
        clearStoredSettings();
    }
    // Makes a window that is not yet key. Whether it counts as a player window is decided by the
    // fake's set of raw pointers, so it is entered before a test can make it key, and `windows`
    // keeps it alive while the pointer is in use.
    std::shared_ptr<Window> window(const std::string& title, bool player) {
        auto w = Window::make({100, 100, 640, 360});
        w->setTitle(title);
        if (player) documents->playerWindows.insert(w.get());
        windows.push_back(w);
        return w;
    }
    // Returns the changes recorded since the last call. The clear() is needed because a moved-from
    // vector is valid but not guaranteed to be empty.
    std::vector<std::string> takePosted() {
        auto out = std::move(posted);
        posted.clear();
        return out;
    }

    std::shared_ptr<FakeDocuments> documents;
    std::shared_ptr<Application> app;
    std::vector<platform::NotificationToken> tokens;
    // Changes in the order they were posted, as "will" or "did" and the window's title, or "none"
    // without a window.
    std::vector<std::string> posted;
    std::vector<std::shared_ptr<Window>> windows;
};

using Strings = std::vector<std::string>;

// Nothing but SetUp has run before these checks, so they describe what making and activating an
// application does by itself.
TEST_F(ApplicationTest, SetUpRegistersDefaultsPresetsAndTheTransformer) {
    EXPECT_TRUE(app->isSetUp());
    EXPECT_EQ(Application::shared(), app);
    // The log is compared whole: one "migrate" and nothing else, so activation asked for nothing
    // that the fake records.
    EXPECT_EQ(documents->take(), Strings{"migrate"});
    EXPECT_TRUE(platform::ValueTransformer::named("NumberIsZero"));
    // Storage was just emptied, so 2.5 can only be the registered default. The same number comes
    // back as "hide 2.500000" in the next test.
    EXPECT_DOUBLE_EQ(platform::UserDefaults::standard()->doubleValue("Tavren_autohideUIInterval"), 2.5);
    EXPECT_TRUE(farshore::NetworkFileManager::shared().serverInfos().empty());  // nothing stored
    EXPECT_EQ(presetShortcuts("Default.V2").size(), 82u);
    EXPECT_EQ(app->displaySleepAssertionID, 0u);
    EXPECT_EQ(app->systemSleepAssertionID, 0u);
    EXPECT_TRUE(app->playlists().empty());
}

// The main player window is the last player window that became key, not the window that is key
// now. It moves when another player window becomes key and ends when that window closes.
TEST_F(ApplicationTest, TheMainPlayerWindowFollowsKeyPlayerWindows) {
    auto first = window("first", true);
    auto second = window("second", true);
    auto inspector = window("inspector", false);
    documents->documents = 2;
    // Only "first" has media, so an auto-hide request can be expected from it and not from
    // "second".
    documents->withMedia.insert(first.get());
    // Throws away the "migrate" entry that set-up left in the log.
    documents->take();

    first->makeKeyAndOrderFront();
    EXPECT_EQ(takePosted(), (Strings{"will none", "did first"}));
    EXPECT_EQ(documents->take(), Strings{"hide 2.500000"});

    // Key again: no notifications, the auto-hide is re-armed.
    inspector->makeKeyAndOrderFront();
    first->makeKeyAndOrderFront();
    EXPECT_EQ(takePosted(), Strings{});
    EXPECT_EQ(documents->take(), Strings{"hide 2.500000"});

    // Another player window (without media: no auto-hide request).
    second->makeKeyAndOrderFront();
    EXPECT_EQ(takePosted(), (Strings{"will first", "did second"}));
    EXPECT_EQ(documents->take(), Strings{});

    // The inspector becoming key keeps the main player window.
    inspector->makeKeyAndOrderFront();
    EXPECT_EQ(app->mainPlayerWindow(), second);
    EXPECT_EQ(takePosted(), Strings{});

    // Closing a background player window changes nothing; closing the main one clears it.
    first->close();
    EXPECT_EQ(takePosted(), Strings{});
    // The document count is still 2, so the resign-key rule, which needs a count of zero, is not
    // what clears the window here; closing it is.
    second->close();
    EXPECT_EQ(takePosted(), (Strings{"will second", "did none"}));
    EXPECT_EQ(app->mainPlayerWindow(), nullptr);
}

// Resigning key clears the main player window when the application is active, no document is open
// and there is a window to clear. The steps below take away one of these conditions at a time.
TEST_F(ApplicationTest, ResigningKeyClearsAStaleMainPlayerWindowOnlyWithoutDocuments) {
    auto player = window("player", true);
    auto other = window("other", false);
    documents->documents = 1;
    player->makeKeyAndOrderFront();
    takePosted();
    other->makeKeyAndOrderFront();  // the player resigns key with a document open
    EXPECT_EQ(app->mainPlayerWindow(), player);
    documents->documents = 0;
    // Called directly, with a window that is not the main player window: the outcome depends on
    // the document count at this moment, not on which window resigned.
    app->windowDidResignKey(other);
    EXPECT_EQ(takePosted(), (Strings{"will player", "did none"}));
    app->windowDidResignKey(other);  // already none: nothing
    EXPECT_EQ(takePosted(), Strings{});
    // Inactive: left alone.
    player->makeKeyAndOrderFront();
    takePosted();
    // The document count is still zero, so the inactive state is what keeps the window this time.
    app->deactivate();
    app->windowDidResignKey(player);
    EXPECT_EQ(app->mainPlayerWindow(), player);
}

// Unmounts and description changes are announced at once, mounts only after a delay, so the order
// heard differs from the order of the calls.
TEST_F(ApplicationTest, VolumeEventsBecomeDiskStatusNotifications) {
    auto clock = std::make_shared<platform::VirtualClock>();
    // Must be in place before the first event, because the mount delay is measured on this clock
    // and the test then moves it by hand.
    platform::ScopedClock scoped(clock);
    std::vector<std::pair<std::string, std::string>> heard;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        Application::diskStatusChangedNotification, nullptr, [&](const platform::Notification& n) {
            // A missing entry shows up as "?" and fails the comparison below instead of being read
            // as a value.
            heard.emplace_back(n.info<std::string>("event").value_or("?"), n.info<std::string>("path").value_or("?"));
        });
    using Kind = platform::VolumeEvent::Kind;
    Application::announceVolumeEvent({Kind::mount, "/media/u/Backup"});
    // A mount with this name is never announced: once the delay is over, only Backup has been
    // added to the two immediate events.
    Application::announceVolumeEvent({Kind::mount, "/media/u/EFI"});
    Application::announceVolumeEvent({Kind::unmount, "/run/media/u/Old"});
    Application::announceVolumeEvent({Kind::description, "/media/u/Stick"});
    EXPECT_EQ(heard, (std::vector<std::pair<std::string, std::string>>{{"unmount", "/run/media/u/Old"},
                                                                        {"description", "/media/u/Stick"}}));
    // The clock stands at 0.9 s here and at 1.1 s after the second step, on either side of the
    // one-second delay. Moving the clock is not enough; the main queue has to be drained for the
    // notification to be delivered.
    clock->advanceSeconds(0.9);
    platform::DispatchQueue::drainMain();
    EXPECT_EQ(heard.size(), 2u);
    clock->advanceSeconds(0.2);  // a mount is announced a second later
    platform::DispatchQueue::drainMain();
    ASSERT_EQ(heard.size(), 3u);
    EXPECT_EQ(heard[2], std::make_pair(std::string("mount"), std::string("/media/u/Backup")));
    platform::NotificationCenter::defaultCenter().removeObserver(token);
}

// Stored entries are matched to devices by identifier. They are applied when observation starts
// and again on each write, and an entry with an unusable value changes nothing on its device.
TEST_F(ApplicationTest, EachAudioDeviceTakesItsStoredSettingsNowAndAfterEveryChange) {
    // The hardware is replaced before the manager is reset, so that the manager made next finds
    // its devices on the null hardware and not on the machine's.
    platform::AudioHardware::setShared(platform::AudioHardware::makeNull());
    AudioDeviceManager::resetSharedManager();
    auto devices = AudioDeviceManager::sharedManager()->devices();
    ASSERT_FALSE(devices.empty());
    auto device = devices.front();
    auto store = platform::UserDefaults::standard();
    defaults::AudioDeviceInfo entry;
    entry.identifier = device->identifier();
    entry.channelCount = 6;
    entry.delay = 0.25f;
    entry.passthroughCodecs = {Codec("ac3"), Codec("eac3")};
    // An entry for an unknown device is stored first, with 8 channels. The 6 expected below shows
    // that it is passed over and that the search goes on to the next entry.
    defaults::AudioDeviceInfo absent = entry;
    absent.identifier = "no such device";
    absent.channelCount = 8;
    defaults::setAudioDeviceInfo(*store, {absent, entry});

    app->AudioDeviceManager_initObservingUserDefaults();  // applies at once
    EXPECT_EQ(device->channelCount(), 6);
    EXPECT_DOUBLE_EQ(device->audioDelay(), 0.25);
    EXPECT_EQ(device->supportedDAOCodecs(), (std::vector<DigitalAudioCodec>{DigitalAudioCodec::ac3, DigitalAudioCodec::eac3}));

    entry.channelCount = 2;
    // An empty list is a value like any other: it takes the earlier codecs away instead of leaving
    // them.
    entry.passthroughCodecs.clear();
    defaults::setAudioDeviceInfo(*store, {entry});  // a change applies again
    EXPECT_EQ(device->channelCount(), 2);
    EXPECT_TRUE(device->supportedDAOCodecs().empty());

    // 2^40 is 1099511627776, far beyond a 32-bit int. The delay changes in the same entry, so the
    // 0.25 still expected below shows that no part of it was applied.
    entry.channelCount = int64_t(1) << 40;  // does not fit: the whole entry is skipped
    entry.delay = 1;
    defaults::setAudioDeviceInfo(*store, {entry});
    EXPECT_EQ(device->channelCount(), 2);
    EXPECT_DOUBLE_EQ(device->audioDelay(), 0.25);
    // Observation ends before TearDown removes the stored entry, which would be one more change to
    // the observed key.
    ObservationCenter::shared().removeObserver(static_cast<const platform::Object*>(app.get()),
                                               platform::UserDefaults::standard().get(), "Tavren_audioDeviceInfo");
    AudioDeviceManager::resetSharedManager();
}

// Answers the given actions by noting their names, so a test can compare which commands arrived
// and in what order. Each closure copies its name but keeps a bare `this`, so the actions must not
// be performed after the object is gone.
struct Responder : platform::ActionObject {
    std::vector<std::string> performed;
    explicit Responder(const std::vector<std::string>& actions) {
        for (const auto& a : actions)
            addAction(a, [this, a](platform::Object*) { performed.push_back(a); });
    }
};

// A key event is turned into a character by the layout, matched with the items of the main menu
// and its submenus, and sent as the item's action to whoever answers it. The items below cover the
// edge cases of that match.
TEST_F(ApplicationTest, KeysOfPlayerWindowsReachTheMainMenuThroughTheLayout) {
    platform::KeyboardLayout us{{"evdev", "pc105", "us", "", ""}};
    platform::KeyboardLayout fr{{"evdev", "pc105", "fr", "", ""}};
    setKeyEquivalentLayout(&us);
    namespace ModifierFlags = platform::ModifierFlags;
    auto menu = platform::Menu::make("Main");
    auto sub = platform::Menu::make("Playback");
    // The items sit one level down, so the search has to enter submenus to find any of them.
    menu->addItem("Playback", "", "")->setSubmenu(sub);
    auto shuffle = sub->addItem("Shuffle", "toggleShuffle:", "s");
    shuffle->setKeyEquivalentModifierMask(ModifierFlags::option | ModifierFlags::command);
    auto panel = sub->addItem("Audio", "toggleAudioPanel:", "q");
    panel->setKeyEquivalentModifierMask(0);
    panel->setEnabled(false);  // fired all the same
    // Has a matching key but no action, so pressing z must perform nothing.
    auto dead = sub->addItem("Nothing", "", "z");
    dead->setKeyEquivalentModifierMask(0);
    // Has an action but an empty key, which must not match a key press that yields no character.
    auto noKey = sub->addItem("No key", "closeMedia:", "");
    noKey->setKeyEquivalentModifierMask(0);
    auto play = sub->addItem("Play", "togglePlay:", " ");
    play->setKeyEquivalentModifierMask(0);
    // Same key and modifiers as Shuffle. The table expects "toggleShuffle:" alone, so the first
    // match in menu order wins and the search stops there.
    auto second = sub->addItem("Second shuffle", "rotateRepeatMode:", "s");
    second->setKeyEquivalentModifierMask(ModifierFlags::option | ModifierFlags::command);
    app->setMainMenu(menu);
    auto responder = std::make_shared<Responder>(
        std::vector<std::string>{"toggleShuffle:", "toggleAudioPanel:", "closeMedia:", "togglePlay:", "rotateRepeatMode:"});
    // Without a delegate, the document controller set next is the one that answers the actions.
    app->setDelegate(nullptr);
    app->setDocumentController(responder);

    auto player = window("player", true);
    player->makeKeyAndOrderFront();
    auto key = [&](platform::EventType type, uint16_t code, uint64_t flags) {
        // The event carries no characters, so a match can only come from the key code read through
        // the current layout.
        return platform::Event::key(type, code, "", "", flags, player);
    };
    // Modifiers must match exactly: key code 1 with option and command performs Shuffle, while the
    // same press with shift added performs nothing. Key code 12 under the US layout and 0 under
    // the French one both give q and reach the same item.
    const struct {
        platform::KeyboardLayout* layout;
        platform::EventType type;
        uint16_t keyCode;
        uint64_t flags;
        Strings performed;
    } cases[] = {
        {&us, platform::EventType::keyDown, 1, ModifierFlags::option | ModifierFlags::command, {"toggleShuffle:"}},
        {&us, platform::EventType::keyDown, 1, ModifierFlags::option | ModifierFlags::command | ModifierFlags::shift, {}},
        {&us, platform::EventType::keyUp, 1, ModifierFlags::option | ModifierFlags::command, {}},
        {&us, platform::EventType::keyDown, 12, 0, {"toggleAudioPanel:"}},  // q on US
        {&fr, platform::EventType::keyDown, 0, 0, {"toggleAudioPanel:"}},   // q on AZERTY
        {&us, platform::EventType::keyDown, 6, 0, {}},                      // z: an item without action
        {&us, platform::EventType::keyDown, 0x34, 0, {}},                   // no character: never the item without a key
    };
    for (const auto& c : cases) {
        setKeyEquivalentLayout(c.layout);
        responder->performed.clear();
        app->sendEvent(key(c.type, c.keyCode, c.flags));
        EXPECT_EQ(responder->performed, c.performed) << c.keyCode;
    }
    // While a field of the window is being edited, letters are typed into it.
    setKeyEquivalentLayout(&us);
    auto field = std::make_shared<platform::TextField>(platform::Rect{0, 0, 100, 20});
    field->setEditable(true);
    player->contentView()->addSubview(field);
    // Stops the test if the field did not take the focus, as an empty result below would then
    // prove nothing.
    ASSERT_TRUE(player->makeFirstResponder(field));
    ASSERT_TRUE(field->isEditing());
    responder->performed.clear();
    app->sendEvent(key(platform::EventType::keyDown, 12, 0));
    EXPECT_TRUE(responder->performed.empty());
    // Ends the editing. The same key press then works, so the field was what held it back.
    player->makeFirstResponder(nullptr);
    app->sendEvent(key(platform::EventType::keyDown, 12, 0));
    EXPECT_EQ(responder->performed, Strings{"toggleAudioPanel:"});

    // Keys left to the standard dispatch are not taken by the shortcut step.
    setKeyEquivalentLayout(&us);
    // The Play item has this very key and its action has a responder, yet the shortcut step must
    // return false for it.
    EXPECT_FALSE(performMainMenuKeyEquivalent(key(platform::EventType::keyDown, 49, 0)));  // Space
    EXPECT_FALSE(performMainMenuKeyEquivalent(key(platform::EventType::keyDown, 36, 0)));  // Return
    EXPECT_FALSE(performMainMenuKeyEquivalent(key(platform::EventType::keyDown, 124, 0)));  // →
    EXPECT_FALSE(performMainMenuKeyEquivalent(key(platform::EventType::keyDown, 53, 0)));   // Escape
    // True means that a command was performed, here even for an item that is disabled.
    EXPECT_TRUE(performMainMenuKeyEquivalent(key(platform::EventType::keyDown, 12, 0)));
    // A key whose command nobody answers is not swallowed: it goes on to the standard dispatch.
    auto orphan = sub->addItem("Orphan", "nobodyAnswersThis:", "x");
    orphan->setKeyEquivalentModifierMask(0);
    EXPECT_FALSE(performMainMenuKeyEquivalent(key(platform::EventType::keyDown, 7, 0)));  // x on US
    // The same key returned true above; without a main menu there is nothing to match and the
    // result is false.
    app->setMainMenu(nullptr);
    EXPECT_FALSE(performMainMenuKeyEquivalent(key(platform::EventType::keyDown, 12, 0)));
}

// What an earlier test (or a user's settings file) stored does not reach the next test.
TEST_F(ApplicationTest, EachTestStartsWithoutStoredSettings) {
    EXPECT_FALSE(platform::UserDefaults::standard()->persistentDomain().count("Tavren_volume"));
    // Left in the store on purpose, for the next test to find missing.
    platform::UserDefaults::standard()->set("Tavren_volume", platform::PlistValue(0.5));
}

// In declaration order this runs after the tests that stored a volume and audio device entries, so
// it fails if clearing between tests stops working.
TEST_F(ApplicationTest, EachTestStartsWithoutStoredSettingsAgain) {
    EXPECT_FALSE(platform::UserDefaults::standard()->persistentDomain().count("Tavren_volume"));
    EXPECT_FALSE(platform::UserDefaults::standard()->persistentDomain().count("Tavren_audioDeviceInfo"));
}

}  // namespace
}  // namespace tavren
