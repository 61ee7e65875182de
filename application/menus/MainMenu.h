#pragma once
// The application's main menu: it gives every item of the menu tree the user's shortcuts (the preset and the user's
// own bindings over the key equivalents the interface builder gave), follows the main player window (observing its
// player for media and track changes, and telling the submenus to start and stop observing), turns player, track
// and theme events into update bits for the submenus, knows which submenu is open, and keeps the shared menu text
// styles. It is the delegate of its submenus. The "MainMenu" interface builder makes it with the whole bar.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "application/foundation/AppKitExtensions.h"
#include "application/foundation/Styles.h"
#include "application/menus/SubMenus.h"
#include "platform/appkit/Menu.h"
#include "platform/foundation/NotificationCenter.h"

namespace platform {
class Application;
}

namespace tavren {

class MainMenu : public platform::Menu, public platform::MenuDelegate {
public:
    MainMenu();
    ~MainMenu() override;
    std::string className() const override { return "MainMenu"; }

    // The main menu of the shared application, when it is one.
    static std::shared_ptr<MainMenu> shared();
    // Registers the "MainMenu" interface builder and the menus' artwork (once per process; the composition root
    // calls it).
    static void registerInterfaceBuilder();
    // Builds the bar with the builder for the application and makes it the application's main menu.
    static std::shared_ptr<MainMenu> load(const std::shared_ptr<platform::Application>& application);

    // Outlets.
    std::weak_ptr<platform::Menu> appMenu, fileMenu, windowsMenu, playlistsMenu;
    // File ▸ Open Recent: filled from the recent documents each time it opens.
    std::weak_ptr<platform::Menu> recentDocumentsMenu;
    std::weak_ptr<MediaMenu> mediaMenu;
    std::weak_ptr<VideoMenu> videoMenu;
    std::weak_ptr<AudioMenu> audioMenu;
    std::weak_ptr<SubtitleMenu> subtitleMenu;
    std::weak_ptr<PlaybackMenu> playbackMenu;
    std::weak_ptr<PlaylistMenu> playlistMenu;
    std::weak_ptr<platform::MenuItem> releaseNotesItem, checkUpdateItem, openURLItem, openServerItem, pipItem,
        safariExtensionItem, chromeExtensionItem, importPreferencesItem;

    void awakeFromNib() override;

    // The effective shortcut table over the interface builder's key equivalents; runs on the main queue when
    // called on another thread.
    void applyShortcuts();
    const ShortcutTable& nibShortcuts() const { return nibShortcuts_; }
    // The user's own bindings on a menu built in code (preset items).
    static void applyUserShortcuts(platform::Menu& menu);

    std::shared_ptr<platform::Menu> currentSubmenu() const { return currentSubmenu_.lock(); }
    std::vector<std::shared_ptr<MainMenuSubMenu>> submenus() const;
    // The submenu a refresh request names ("media", "video", "audio", "subtitle", "playback", "playlist").
    std::shared_ptr<MainMenuSubMenu> submenuNamed(const std::string& name) const;
    void setAllSubmenusNeedUpdate();

    // Main player window changes (the application's notifications).
    void unobserveMainPlayer();
    void observeMainPlayer();
    // The player whose observations are held now (tests and diagnostics).
    std::shared_ptr<platform::Observable> observedPlayer() const;

    void applyTheme();

    // Shared menu text styles (main thread).
    static const TextStyleTable& menuTextStyles();
    static const std::vector<TextStyle>& menuStaticTextStyles();
    static const std::vector<TextStyle>& menuBoxedTextStyles();
    static const std::vector<TextStyle>& menuEmboxedTextStyles();
    static const std::vector<TextStyle>& menuDigitTextStyles();

    // MenuDelegate: the submenus' openings and closings.
    void menuNeedsUpdate(platform::Menu& menu) override;
    void menuWillOpen(platform::Menu& menu) override;
    void menuDidClose(platform::Menu& menu) override;

private:
    void trackDidChange(const platform::Notification& notification, bool decodeStatus);
    std::weak_ptr<MainMenu> weakSelf();

    ShortcutTable nibShortcuts_;
    std::weak_ptr<platform::Menu> currentSubmenu_;
    ObservationTokens settingsObservations_;
    ObservationTokens playerObservations_;
    std::vector<platform::NotificationToken> notificationTokens_;
    std::vector<platform::NotificationToken> distributedTokens_;
};

}  // namespace tavren
