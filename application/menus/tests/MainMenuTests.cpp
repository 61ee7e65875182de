// The main menu: its builder, the refresh protocol of its submenus, the main player window it follows, and the
// shortcuts it gives its items.
#include <atomic>
#include <fstream>
#include <thread>

#include "application/foundation/Localization.h"
#include "application/foundation/ObservationCenter.h"
#include "platform/appkit/ImageRegistry.h"
#include "application/foundation/SupportFolders.h"
#include "application/media/Track.h"
#include "application/shell/ShellDocuments.h"
#include "application/menus/tests/MenusTestSupport.h"
#include "platform/foundation/PropertyList.h"

namespace tavren::testing {
namespace {

using platform::Menu;
using platform::MenuItem;

// Depth first: an item's own action and tag are compared before its submenu is entered, so the
// first match in menu order is returned, or null when there is none. Both parts must match; with
// the default tag of 0, an item that has the right action but tag 1 is passed over. Action and tag
// are also the two parts of a shortcut key such as "toggleFullScreen:0".
std::shared_ptr<MenuItem> findAction(const Menu& menu, const std::string& action, long tag = 0) {
    for (auto& item : menu.items()) {
        if (item->action() == action && item->tag() == tag) return item;
        if (item->submenu())
            if (auto found = findAction(*item->submenu(), action, tag)) return found;
    }
    return nullptr;
}

// ---- The builder

TEST_F(MenusTest, BuilderMakesTheWholeBarWithEveryOutlet) {
    // The declared outlet names are the reference and the connected ones the result, so an outlet
    // that is declared but left unconnected fails here under its own name.
    auto declared = platform::InterfaceBuilder::declaredOutlets("MainMenu");
    auto result = platform::InterfaceBuilder::load("MainMenu", nullptr);
    for (const auto& outlet : declared)
        EXPECT_NE(std::find(result.connectedOutlets.begin(), result.connectedOutlets.end(), outlet),
                  result.connectedOutlets.end())
            << outlet;
    // The comparison is exact, so adding, removing or moving a menu in the bar means changing this
    // list too.
    EXPECT_EQ(titles(*menu), (std::vector<std::string>{"Tavren", "File", "Media", "Video", "Audio", "Subtitle",
                                                       "Playback", "Playlist", "Window", "Help"}));
    EXPECT_TRUE(menu->appMenu.lock() && menu->fileMenu.lock() && menu->windowsMenu.lock() && menu->playlistsMenu.lock());
    // Six of the ten menus in the bar follow the refresh protocol: media, video, audio, subtitle,
    // playback and playlist. The others, such as File and Window, are not in this list.
    ASSERT_EQ(menu->submenus().size(), 6u);
    for (auto& submenu : menu->submenus()) {
        EXPECT_EQ(submenu->supermenu(), menu) << submenu->name();
        // The cast turns the main menu into its delegate base, so that both sides are compared as
        // the same pointer type.
        EXPECT_EQ(submenu->delegate().get(), static_cast<platform::MenuDelegate*>(menu.get())) << submenu->name();
    }
    auto audio = menu->audioMenu.lock();
    // The outlets have to be locked before use. A null result means that the item was never
    // connected or that nothing keeps it alive any more.
    for (auto* outlet : {&audio->selectNextTrackMenuItem, &audio->selectPreviousTrackMenuItem, &audio->audioEQMenuItem,
                         &audio->syncMenuItem, &audio->deviceMenuItem, &audio->volumeMenuItem, &audio->muteMenuItem})
        EXPECT_TRUE(outlet->lock());
    // Picture in picture is offered (the window decides when); the browser extensions are absent, hidden.
    EXPECT_FALSE(menu->pipItem.lock()->isHidden());
    EXPECT_EQ(menu->pipItem.lock()->action(), "togglePIP:");
    EXPECT_TRUE(menu->safariExtensionItem.lock()->isHidden());
    EXPECT_TRUE(menu->chromeExtensionItem.lock()->isHidden());
    EXPECT_FALSE(menu->openURLItem.lock()->isHidden());
}

// Help holds the maker's web site and FAQ only in a build that names the site: hidden otherwise, never an item that
// shows but does nothing.
TEST_F(MenusTest, TheWebSiteAndFAQItemsAreHiddenInABuildWithoutAnAddress) {
    // What follows holds only while the address is empty, so a build that has one stops here
    // instead of failing on each item.
    ASSERT_EQ(Application::webSiteAddress(), "");
    auto bar = std::static_pointer_cast<Menu>(menu);
    for (const char* action : {"visitWebSite:", "viewFAQ:"}) {
        auto item = findAction(*bar, action);
        ASSERT_TRUE(item) << action;
        EXPECT_TRUE(item->isHidden()) << action;
        EXPECT_FALSE(item->title().empty()) << action;
        // Localization keys join their parts with " > ", as in "Audio > Mute". A title that
        // contains it would be a key shown in place of its text.
        EXPECT_EQ(item->title().find(" > "), std::string::npos) << item->title();
    }
}

// Both items are looked up by action, not by title, so the test does not depend on the language.
TEST_F(MenusTest, QuitAndOpenKeepTheirKeys) {
    auto quit = findAction(*menu, "terminate:");
    ASSERT_TRUE(quit);
    EXPECT_EQ(quit->keyEquivalent(), "q");
    EXPECT_EQ(quit->keyEquivalentModifierMask(), platform::ModifierFlags::command);
    auto open = findAction(*menu, "openDocument:");
    ASSERT_TRUE(open);
    EXPECT_EQ(open->keyEquivalent(), "o");
    EXPECT_EQ(open->keyEquivalentModifierMask(), platform::ModifierFlags::command);
}

// ---- Refresh protocol

TEST_F(MenusTest, BitsWaitWhileClosedAndRefreshOncePerBitAtOpening) {
    auto audio = menu->audioMenu.lock();
    // A new submenu starts with all its bits set. One opening and closing clears them, so the bits
    // seen later come from this test alone.
    open(*audio);
    close(*audio);
    platform::DispatchQueue::drainMain();
    // Earlier openings have already been counted, so the checks below compare against these
    // starting values and not against fixed numbers.
    const int volumeRefreshes = audio->refreshCount(AudioMenu::UpdateMask::volume);
    const int syncRefreshes = audio->refreshCount(AudioMenu::UpdateMask::sync);
    // Three changes of one preference set the same bit three times, which still asks for a single
    // refresh.
    for (double v : {0.2, 0.4, 0.6}) set("Tavren_volume", v);
    audio->setNeedsUpdate(AudioMenu::UpdateMask::sync);
    platform::DispatchQueue::drainMain();
    // The mask keeps the low eight bits, one for each part of the audio menu. Exactly two may be
    // pending, since a further one would mean that an event marked a part it does not concern.
    EXPECT_EQ(audio->updateMasks() & 0xFF, AudioMenu::UpdateMask::volume | AudioMenu::UpdateMask::sync);
    EXPECT_EQ(audio->refreshCount(AudioMenu::UpdateMask::volume), volumeRefreshes);
    // While the menu is closed the title keeps the old volume of 1.0, although the preference is
    // already 0.6.
    EXPECT_NE(audio->volumeMenuItem.lock()->title().find("1.0"), std::string::npos);

    open(*audio);
    // Three volume changes lead to one refresh, and the title then shows the last value, 0.6; the
    // values 0.2 and 0.4 never reach it.
    EXPECT_EQ(audio->refreshCount(AudioMenu::UpdateMask::volume), volumeRefreshes + 1);
    EXPECT_EQ(audio->refreshCount(AudioMenu::UpdateMask::sync), syncRefreshes + 1);
    EXPECT_EQ(audio->updateMasks() & MainMenuSubMenu::allBits, 0u);
    EXPECT_NE(audio->volumeMenuItem.lock()->title().find("0.6"), std::string::npos);
    close(*audio);
}

// An event only marks the bit and queues the work, even while the submenu is open. The title
// therefore changes when the main queue is drained, not inside the call that sets the preference.
TEST_F(MenusTest, AnOpenSubmenuRefreshesRightAfterTheEvent) {
    auto audio = menu->audioMenu.lock();
    open(*audio);
    EXPECT_EQ(menu->currentSubmenu(), audio);
    EXPECT_EQ(audio->muteMenuItem.lock()->title(), localized("Audio > Mute", "MainMenu"));
    set("Tavren_muted", true);
    EXPECT_EQ(audio->muteMenuItem.lock()->title(), localized("Audio > Mute", "MainMenu"));  // not during the event
    platform::DispatchQueue::drainMain();
    EXPECT_EQ(audio->muteMenuItem.lock()->title(), localized("Audio > Unmute", "MainMenu"));
    // The same pass gave the volume title its muted part.
    EXPECT_NE(audio->volumeMenuItem.lock()->title().find(localized("State > Muted")), std::string::npos);
    close(*audio);
    EXPECT_EQ(menu->currentSubmenu(), nullptr);
    set("Tavren_muted", false);
}

// No submenu needs a separate first build: all bits are set from the start, so the first opening
// refreshes all eight parts of the audio menu.
TEST_F(MenusTest, FirstOpeningBuildsEveryPart) {
    auto audio = menu->audioMenu.lock();
    EXPECT_EQ(audio->updateMasks() & MainMenuSubMenu::allBits, MainMenuSubMenu::allBits);
    open(*audio);
    for (uint64_t bit : {0x1, 0x2, 0x4, 0x8, 0x10, 0x20, 0x40, 0x80}) EXPECT_GE(audio->refreshCount(bit), 1) << bit;
    // Without media the track list still has its heading at index 0, followed by a single "(None)"
    // item at index 1.
    EXPECT_EQ(audio->itemAt(1)->title(), "(" + localized("State > None") + ")");
    EXPECT_EQ(audio->itemAt(0)->title(), localized("{Shared} > Tracks", "MainMenu"));
    close(*audio);
}

// Events reported on another thread hop to the main queue: the bits are never ORed while the main thread clears
// them, so none is lost (run under ThreadSanitizer).
TEST_F(MenusTest, BitsFromAnotherThreadAreNeverLost) {
    auto audio = menu->audioMenu.lock();
    open(*audio);
    close(*audio);
    platform::DispatchQueue::drainMain();
    // The reporter spins until this flag is set, so that its loop overlaps with the one on the
    // main thread instead of finishing while the thread is still being started.
    std::atomic<bool> go{false};
    std::thread reporter([&] {
        while (!go) std::this_thread::yield();
        // Even rounds report the device bit and odd rounds the sync bit, 200 times each.
        for (int i = 0; i < 400; ++i) audio->setNeedsUpdate(i % 2 ? AudioMenu::UpdateMask::sync : AudioMenu::UpdateMask::device);
    });
    go = true;
    // The main queue is not drained during this loop, so the reported bits stay queued and these
    // calls cannot consume them.
    for (int i = 0; i < 400; ++i) audio->applyUpdates();  // the main thread refreshing meanwhile
    // The join has to come before the drain: only then have all 400 reports been queued. Both bits
    // must be pending afterwards, because the submenu is closed and nothing applies them.
    reporter.join();
    platform::DispatchQueue::drainMain();
    EXPECT_EQ(audio->updateMasks() & MainMenuSubMenu::allBits, AudioMenu::UpdateMask::sync | AudioMenu::UpdateMask::device);

    // While open, a bit from another thread is applied on the main queue right after.
    open(*audio);
    const int before = audio->refreshCount(AudioMenu::UpdateMask::sync);
    // The thread is joined at once, so the report is already queued when the drain starts. That
    // one drain must carry both the hop to the main queue and the refresh.
    std::thread([&] { audio->setNeedsUpdate(AudioMenu::UpdateMask::sync); }).join();
    platform::DispatchQueue::drainMain();
    EXPECT_EQ(audio->refreshCount(AudioMenu::UpdateMask::sync), before + 1);
    EXPECT_EQ(audio->updateMasks() & MainMenuSubMenu::allBits, 0u);
    close(*audio);
}

// Each of the six names must find its submenu, and one opening must leave none of its bits
// pending, though they were all set at the start.
TEST_F(MenusTest, DocumentRefreshRequestsReachTheSubmenuByName) {
    for (const char* name : {"media", "video", "audio", "subtitle", "playback", "playlist"}) {
        auto submenu = menu->submenuNamed(name);
        ASSERT_TRUE(submenu) << name;
        open(*submenu);
        close(*submenu);
        EXPECT_EQ(submenu->updateMasks() & MainMenuSubMenu::allBits, 0u) << name;
    }
}

// ---- Following the main player window

TEST_F(MenusTest, TrackChangesMarkTheSubmenusOfTheMainMedia) {
    // The window becomes the main one before the media is opened, so the menu already observes its
    // player when the tracks arrive.
    setMainWindow(window);
    auto media = openMedia({std::make_shared<FakeTrack>(MediaType::video),
                            std::make_shared<FakeTrack>(MediaType::audio, Codec("aac")),
                            std::make_shared<FakeTrack>(MediaType::audio, Codec("ac3"), false)});
    auto audio = menu->audioMenu.lock();
    open(*audio);
    // Both audio tracks: the enabled aac one with its options alternate, the disabled one with its "add" alternate.
    EXPECT_EQ(audio->itemAt(1)->action(), "toggleTrack:");
    EXPECT_EQ(audio->itemAt(1)->state(), 1);
    EXPECT_TRUE(audio->itemAt(2)->isAlternate());
    EXPECT_TRUE(audio->itemAt(2)->hasSubmenu());
    EXPECT_EQ(audio->itemAt(3)->state(), 0);
    EXPECT_EQ(audio->itemAt(4)->action(), "toggleTrackAdditional:");
    EXPECT_EQ(audio->itemAt(4)->keyEquivalentModifierMask(), Shortcut::optionKey);
    EXPECT_EQ(audio->itemAt(4)->image().name(), platform::ImageName::addTemplate);

    // Enabling the second track while the menu is open shows right after the event.
    auto tracks = media->tracksForURL(media->resources()->front().url);
    // The track list includes the video track, so index 2 is the ac3 track, which the menu shows
    // as item 3.
    ASSERT_EQ(tracks.size(), 3u);
    tracks[2]->setEnabled(true);
    platform::DispatchQueue::drainMain();
    EXPECT_EQ(audio->itemAt(3)->state(), 1);
    close(*audio);

    // Closed: the change waits for the next opening.
    tracks[2]->setEnabled(false);
    platform::DispatchQueue::drainMain();
    // The track is already disabled, but the closed menu still shows its old state. Bit 0x1
    // records that the track items are out of date, and the next opening corrects them.
    EXPECT_EQ(audio->itemAt(3)->state(), 1);
    EXPECT_TRUE(audio->updateMasks() & 0x1);
    open(*audio);
    EXPECT_EQ(audio->itemAt(3)->state(), 0);
    close(*audio);
}

TEST_F(MenusTest, ATrackOfAnotherDocumentLeavesEverySubmenuAlone) {
    setMainWindow(window);
    openMedia({std::make_shared<FakeTrack>(MediaType::audio, Codec("aac"))});
    // Each submenu is opened once to clear its starting bits. Otherwise a bit left from the start
    // could not be told from one caused by the other document.
    for (auto& submenu : menu->submenus()) {
        open(*submenu);
        close(*submenu);
    }
    platform::DispatchQueue::drainMain();
    auto other = Document::make();
    // The fake back end takes its tracks from here, so they must be set before the other media is
    // opened.
    backEnds.tracks = {std::make_shared<FakeTrack>(MediaType::audio, Codec("aac"))};
    auto otherMedia = openFakeMedia(folder, "other.mkv");
    other->player()->open(otherMedia, {});
    platform::DispatchQueue::drainMain();
    // Opening the other document must not mark anything either. Checking this first shows that a
    // bit found below comes from the track change.
    for (auto& submenu : menu->submenus()) ASSERT_EQ(submenu->updateMasks() & MainMenuSubMenu::allBits, 0u);
    otherMedia->tracksForURL(otherMedia->resources()->front().url)[0]->setEnabled(false);
    platform::DispatchQueue::drainMain();
    for (auto& submenu : menu->submenus())
        EXPECT_EQ(submenu->updateMasks() & MainMenuSubMenu::allBits, 0u) << submenu->name();
    other->player()->close();
}

TEST_F(MenusTest, NoMainWindowMarksEverySubmenuIncludingThePlaylist) {
    setMainWindow(window);
    // The bits have to be cleared first, or the check at the end would pass on those set at the
    // start.
    for (auto& submenu : menu->submenus()) {
        open(*submenu);
        close(*submenu);
    }
    setMainWindow(nullptr);
    platform::DispatchQueue::drainMain();
    for (auto& submenu : menu->submenus())
        EXPECT_EQ(submenu->updateMasks() & MainMenuSubMenu::allBits, MainMenuSubMenu::allBits) << submenu->name();
}

// A main window freed without closing: the observations of its player still go at the next change, because the
// menu keeps the player it observed instead of asking the (gone) window again.
TEST_F(MenusTest, AFreedMainWindowLeavesNoObservationBehind) {
    auto oldDocument = Document::make();
    auto oldWindow = std::make_shared<FakePlayerWindow>();
    oldWindow->setDocument(oldDocument);
    setMainWindow(oldWindow);
    // This reference keeps the player alive after its document is released, so its address remains
    // a valid key for the observer counts below.
    auto player = oldDocument->player();
    EXPECT_EQ(menu->observedPlayer(), player);
    // Exactly one observer per key is expected; a second would mean that the menu had registered
    // twice for the same player.
    EXPECT_EQ(ObservationCenter::shared().observerCount(player.get(), "media"), 1u);
    EXPECT_EQ(ObservationCenter::shared().observerCount(player.get(), "audioDelay"), 1u);
    // All three references held here are dropped without closing the window, so the menu gets no
    // closing event to react to.
    mainWindow.reset();
    oldWindow.reset();
    oldDocument.reset();
    // This change of main window is what must remove the old observations. The menu then follows
    // the player of the new window.
    setMainWindow(window);
    EXPECT_EQ(ObservationCenter::shared().observerCount(player.get(), "media"), 0u);
    EXPECT_EQ(ObservationCenter::shared().observerCount(player.get(), "media.tracks"), 0u);
    EXPECT_EQ(ObservationCenter::shared().observerCount(player.get(), "audioDelay"), 0u);
    EXPECT_EQ(menu->observedPlayer(), document->player());
}

// ---- Shortcuts

void writeShortcutPreset(const std::string& name, const platform::PlistDictionary& table) {
    // The table maps an action and its tag, such as "togglePlay:0", to a key and is stored as a
    // property list under the preset's name. An existing file of that name is replaced. Write the
    // file before selecting the preset, since selecting it is what puts the keys on the items.
    const std::filesystem::path folder = applicationSupportURL("Shortcuts").path();
    std::filesystem::create_directories(folder);
    platform::PropertyListSerialization::writeFile(folder / (name + ".plist"), platform::PlistValue(table));
}

TEST_F(MenusTest, APresetKeyReplacesTheBuildersKeyAndGoesBack) {
    auto fullScreen = findAction(*menu, "toggleFullScreen:");
    ASSERT_TRUE(fullScreen);
    // The keys from the builder are kept apart from those the items show now, which makes it
    // possible to go back to them. The entry's name is the action "toggleFullScreen:" followed by
    // the tag 0.
    ASSERT_EQ(menu->nibShortcuts().at("toggleFullScreen:0").event.keyEquivalent, "f");
    set("Tavren_shortcutPresetName", std::string("Default.V2"));
    EXPECT_EQ(fullScreen->keyEquivalent(), "\r");
    EXPECT_EQ(fullScreen->keyEquivalentModifierMask(), 0u);

    // This preset has no entry for full screen. The item must then return to the builder's
    // Command-F, neither keeping Return from the previous preset nor losing its key.
    writeShortcutPreset("Bare", {{"togglePlay:0", platform::PlistValue(std::string(" "))}});
    set("Tavren_shortcutPresetName", std::string("Bare"));
    EXPECT_EQ(fullScreen->keyEquivalent(), "f");
    EXPECT_EQ(fullScreen->keyEquivalentModifierMask(), platform::ModifierFlags::command);
    set("Tavren_shortcutPresetName", std::string("Default.V2"));
}

TEST_F(MenusTest, TheLastSpaceItemIsTheSpaceKeyItem) {
    writeShortcutPreset("Spaces", {{"togglePlay:0", platform::PlistValue(std::string(" "))},
                                   {"stepForward:0", platform::PlistValue(std::string(" "))}});
    set("Tavren_shortcutPresetName", std::string("Spaces"));
    // Both items have the space key, but only one can be the space key item: stepForward: takes it
    // from togglePlay:.
    EXPECT_EQ(spaceKeyMenuItem(), findAction(*menu, "stepForward:"));
    writeShortcutPreset("NoSpace", {{"togglePlay:0", platform::PlistValue(std::string("p"))}});
    set("Tavren_shortcutPresetName", std::string("NoSpace"));
    // With no space key in the preset the result must become null; the item found under the
    // previous preset must not linger.
    EXPECT_EQ(spaceKeyMenuItem(), nullptr);
    set("Tavren_shortcutPresetName", std::string("Default.V2"));
}

TEST_F(MenusTest, AMouseBindingKeepsItsMaskWithoutAKey) {
    // A mouse binding has no character to show, so the key equivalent stays empty while the Option
    // modifier is still set on the item.
    defaults::setUserShortcuts(*platform::UserDefaults::standard(),
                               {{"toggleMute:0", Shortcut(Shortcut::optionKey, Shortcut::Event::of(Shortcut::Event::Kind::leftMouseDoubleClick))}});
    auto mute = findAction(*menu, "toggleMute:");
    ASSERT_TRUE(mute);
    EXPECT_EQ(mute->keyEquivalent(), "");
    EXPECT_EQ(mute->keyEquivalentModifierMask(), Shortcut::optionKey);
    // The user shortcuts live in the standard defaults, which outlast this test, so they are
    // emptied again here.
    defaults::setUserShortcuts(*platform::UserDefaults::standard(), {});
}

TEST_F(MenusTest, AShortcutChangeOnAnotherThreadIsAppliedOnTheMainQueue) {
    auto fullScreen = findAction(*menu, "toggleFullScreen:");
    // With an empty table no item has a preset key, so full screen must fall back to the builder's
    // "f".
    writeShortcutPreset("Bare", {});
    // The thread has ended before the drain, so the change is already queued. The items are read
    // only after the drain has applied it.
    std::thread([&] { set("Tavren_shortcutPresetName", std::string("Bare")); }).join();
    platform::DispatchQueue::drainMain();
    EXPECT_EQ(fullScreen->keyEquivalent(), "f");
    std::thread([&] { set("Tavren_shortcutPresetName", std::string("Default.V2")); }).join();
    platform::DispatchQueue::drainMain();
    EXPECT_EQ(fullScreen->keyEquivalent(), "\r");
}

// ---- Closing

struct RecordingShell : ShellDocuments {
    // Windows are compared by address. Until the window field is set, no window counts as a player
    // window.
    bool isPlayerWindow(const platform::Window& w) const override { return &w == window.get(); }
    size_t documentCount() const override { return 1; }
    bool hasMedia(const platform::Window&) const override { return true; }
    void hideControlsAfter(const platform::Window& w, double seconds) override {
        // Only an immediate hide of the watched window is counted; a call with a delay or for
        // another window leaves the count unchanged.
        if (&w == window.get() && seconds == 0) ++hides;
    }
    void openURLs(const std::vector<std::string>&) override {}
    void savePlayStatesForQuit() override {}
    bool isAnyDocumentPlaying() const override { return false; }
    std::optional<NowPlaying> nowPlaying(const platform::Window&) const override { return std::nullopt; }
    void skip(const platform::Window&, double) override {}
    void seekTo(const platform::Window&, double) override {}
    void setVolume(const platform::Window&, double) override {}
    void setPlaying(const platform::Window&, bool) override {}
    // Assigned by the test once the application has been made.
    std::shared_ptr<platform::Window> window;
    int hides = 0;
};

TEST_F(MenusTest, ClosingTheLastSubmenuHidesThePlayerControlsASecondLater) {
    auto shell = std::make_shared<RecordingShell>();
    auto app = Application::make(shell);
    shell->window = window->window();
    window->window()->makeKeyAndOrderFront();
    // The shell counts hides for this window only, so the test would prove nothing if another
    // window were the key window.
    ASSERT_EQ(app->keyWindow(), window->window());
    auto audio = menu->audioMenu.lock();
    auto video = menu->videoMenu.lock();
    // Moving the clock only makes delayed work due; the drain that follows lets it run.
    auto advance = [&](double seconds) {
        clock->advanceSeconds(seconds);
        platform::DispatchQueue::drainMain();
    };
    open(*audio);
    close(*audio);
    // Audio closes at 0 s, so its hide would come at 1.0 s. Video opens at 0.5 s, and at 1.1 s
    // there is still no hide.
    advance(0.5);
    open(*video);  // another submenu within the second: the controls stay
    advance(0.6);
    EXPECT_EQ(shell->hides, 0);
    close(*video);
    // The second is counted afresh from the closing of the video menu: nothing has happened after
    // 0.9 s, and after 1.1 s the controls have been hidden exactly once.
    advance(0.9);
    EXPECT_EQ(shell->hides, 0);
    advance(0.2);
    EXPECT_EQ(shell->hides, 1);
    window->window()->close();
}

// File ▸ Playlists is never an empty submenu: before any saved playlist is known (and when the folder does not
// exist yet) it says there are none; the list read from the folder replaces that, also when it arrived before the
// menu was built.
TEST_F(MenusTest, FilePlaylistsSaysThereAreNoneUntilTheSavedPlaylistsArriveAndThenListsThem) {
    auto app = Application::make(nullptr);
    // Each item becomes one line of title, action and on or off, with "-" for a separator, so a
    // whole menu can be compared at once and a failure shows all of it.
    const auto shown = [](const Menu& m) {
        std::vector<std::string> out;
        for (auto& item : m.items())
            out.push_back(item->isSeparatorItem() ? "-"
                                                  : item->title() + "|" + item->action() + "|" +
                                                        (item->isEnabled() ? "on" : "off"));
        return out;
    };
    // This menu is loaded for the application made above and is separate from the one the other
    // tests share.
    auto bar = MainMenu::load(app);
    auto playlists = bar->playlistsMenu.lock();
    ASSERT_TRUE(playlists);
    EXPECT_EQ(app->playlistsMenu(), playlists);
    // The placeholder has no action and is disabled, so it cannot be chosen. The separator and the
    // manage item are there from the start.
    EXPECT_EQ(shown(*playlists), (std::vector<std::string>{"(None)||off", "-",
                                                           "Manage Playlists…|showPlaylistsManageWindow:|on"}));
    const auto url = platform::URL::fileURL((folder / "evening.plist").string());
    // Both entries may share one address because only their names appear in the menu. The list is
    // set before the notification, which tells the menu to read it.
    app->setPlaylists({{"Evening", url}, {"Morning", url}});
    platform::NotificationCenter::defaultCenter().post(Application::playlistsDidChangeNotification, nullptr);
    EXPECT_EQ(shown(*playlists),
              (std::vector<std::string>{"Evening|openPlaylist:|on", "Morning|openPlaylist:|on", "-",
                                        "Manage Playlists…|showPlaylistsManageWindow:|on"}));
    // The tag is the position in the playlist list, here 1 for "Morning". All entries share one
    // action, so the tag is what tells them apart.
    EXPECT_EQ(playlists->items()[1]->tag(), 1);
    // No notification follows this second load, so the list must be filled in while the menu is
    // built. The main menu itself is a temporary here; the locked pointer keeps the submenu alive.
    auto again = MainMenu::load(app)->playlistsMenu.lock();
    ASSERT_TRUE(again);
    EXPECT_EQ(shown(*again), shown(*playlists));
    // Leaves no shared application behind for the tests that run after this one.
    platform::Application::setShared(nullptr);
}

}  // namespace
}  // namespace tavren::testing
