#pragma once
// The player's application object: the process-wide set-up that precedes everything else, the main player window
// (the one player window that the main menu, Now Playing and the tool windows act on) with its change
// notifications, the saved-playlist list and the power-assertion identifiers, and the key routing that offers every
// key-down to the main menu's key equivalents before the standard dispatch.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "application/foundation/ApplicationServices.h"
#include "platform/appkit/Application.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/URL.h"

namespace platform {
struct VolumeEvent;
class VolumeMonitor;
class Menu;
class MenuItem;
class Window;
class WindowController;
}  // namespace platform

namespace tavren {

class ShellDocuments;
class ManageNamesWindowController;
class AboutWindowController;
class AudioDeviceManager;

// The main player window's change notifications and the web site's address are ApplicationServices'.
class Application : public platform::Application, public ApplicationServices {
public:
    static inline const std::string playlistsDidChangeNotification = "Application.playlistsDidChangeNotification";
    // A disk volume was mounted, unmounted or changed: user info "event" ("mount", "unmount", "description") and
    // "path" (texts), object nil. A mount is announced a second after it happened; a volume named "EFI" is not.
    static inline const std::string diskStatusChangedNotification = "DiskStatusChangedNotification";
    // Turns a volume event into the notification (main thread).
    static void announceVolumeEvent(const platform::VolumeEvent& event);

    struct SavedPlaylist {
        std::string name;
        platform::URL url;
    };

    // Makes the application, installs it as the shared one and runs the set-up. Call once, first thing.
    static std::shared_ptr<Application> make(std::shared_ptr<ShellDocuments> documents = nullptr);
    // The shared application when it is ours, else null.
    static std::shared_ptr<Application> shared();

    Application();
    ~Application() override;
    std::string className() const override { return "Application"; }

    const std::shared_ptr<ShellDocuments>& documents() const { return documents_; }
    void setDocuments(std::shared_ptr<ShellDocuments> documents) { documents_ = std::move(documents); }

    std::shared_ptr<platform::Menu> playlistsMenu() const { return playlistsMenu_.lock(); }
    void setPlaylistsMenu(const std::shared_ptr<platform::Menu>& menu) override { playlistsMenu_ = menu; }
    std::shared_ptr<platform::MenuItem> spaceKeyMenuItem() const override { return spaceKeyMenuItem_.lock(); }
    // Validation of an action another part installs on the application (the inspector's toggle titles its item).
    void setActionValidator(std::string action,
                            std::function<bool(const platform::UserInterfaceItem&)> validator) override {
        actionValidators_[std::move(action)] = std::move(validator);
    }
    void setSpaceKeyMenuItem(const std::shared_ptr<platform::MenuItem>& item) override { spaceKeyMenuItem_ = item; }
    // The main player window; only the window notifications change it.
    std::shared_ptr<platform::Window> mainPlayerWindow() const { return mainPlayerWindow_.lock(); }

    const std::vector<SavedPlaylist>& playlists() const { return playlists_; }
    void setPlaylists(std::vector<SavedPlaylist> playlists);
    // Saved playlists (the "Playlists" folder). Loading reads and decodes the files on the calling thread and hands
    // the list, sorted by name, to the main queue; a missing folder changes nothing. Renaming rewrites the file
    // atomically under the showing document's save lock and renames the entry only when that worked; removing
    // drops entries a document shows and deletes the others' files, keeping in the list whatever stays on disk. A
    // failure is shown in an alert. Every change posts playlistsDidChangeNotification on the main queue.
    void loadPlaylists();
    void renamePlaylist(const SavedPlaylist& entry, const std::string& newName);
    void removePlaylists(const std::vector<SavedPlaylist>& entries);
    // Rebuilds the "Playlists" submenu from the list.
    void playlistsDidChange() override;
    // The playlists manage window (made once, kept for the application's life), with the first saved playlist of that
    // name selected; a double click opens a playlist, a rename or removal goes through the calls above.
    void showPlaylistsManageWindow(const std::optional<std::string>& playlistName = std::nullopt);
    const std::shared_ptr<ManageNamesWindowController>& playlistsManageWindowController() const {
        return playlistsManageWindowController_;
    }
    uint32_t displaySleepAssertionID = 0;
    uint32_t systemSleepAssertionID = 0;
    // Holds the display assertion ("Tavren Playing") while any document plays and the system assertion ("Tavren
    // AirPlay Session") while an AirPlay session is live; releases them otherwise. A creation that fails leaves the
    // identifier 0 and the next update tries again. The documents call it after their playing state settles.
    void updateSleepAssertions();

    // The set-up, in order: the built-in shortcut presets, the "NumberIsZero" transformer, the settings' defaults,
    // the media-state migration, the saved network servers, then the window and playlist observers.
    void setUp();
    bool isSetUp() const { return setUp_; }

    // Window notifications (registered for every window by the set-up).
    void windowDidBecomeKey(const std::shared_ptr<platform::Window>& window);
    void windowDidResignKey(const std::shared_ptr<platform::Window>& window);
    void windowWillClose(const std::shared_ptr<platform::Window>& window);

    // The per-device audio settings ("Tavren_audioDeviceInfo": channel count, delay, pass-through codecs) are applied
    // to the output devices present, now and after every change of the setting, and to a device that appears later
    // as soon as it is listed. Devices without an entry are not touched; a device whose settings changed is announced
    // ("AudioDeviceDidChangeNotification"), so the players on it take them.
    void AudioDeviceManager_initObservingUserDefaults();
    void ud_audioDeviceInfoDidChange();

    // The page "visitWebSite:" opens for a site address and the user's preferred languages: the Korean page ("/kr")
    // when the first language is Korean, else the site itself; empty without an address. With `faq`, that page's
    // "faqs.html" (what "viewFAQ:" opens).
    static std::string webSitePage(const std::string& address, const std::vector<std::string>& languages, bool faq);
    // What "Check for Updates…" tells (message, then details) for the program at that path: a program the system's
    // packages installed (under /usr, /usr/local aside) is updated by the package manager; any other, built from the
    // sources and installed by "make install" or run from its build, by building a newer version the same way.
    static std::pair<std::string, std::string> updatesExplanation(const std::string& executablePath);
    // The About window's version line: the bundle's short version and, in parentheses, its build ("0.1 (1)").
    static std::string aboutVersionText();
    // The local page "showHelp:" or "showReleaseNotes:" opens (the resources' Documentation folder); none when the
    // installation has no such page.
    static std::optional<std::string> localDocument(const std::string& action);
    // The About window's controller, once the About command has made it.
    const std::shared_ptr<AboutWindowController>& aboutWindowController() const { return aboutWindowController_; }
    bool validateUserInterfaceItem(const platform::UserInterfaceItem& item) override;

    // Key-downs are offered to the main menu's key equivalents before the standard dispatch.
    void sendEvent(const platform::Event& event) override;
    // The playlist panel's keys in a player window: from its search field (Escape and Down move to the table, any
    // other key types on) and in its table (Return and Enter open the selected row, Up and Down walk the rows, each
    // while its setting is on). True when the key was taken.
    bool handlePlaylistKey(const platform::Event& event);
    // The held modifier keys changed (a player window's flags-changed event, a pop-up menu that closed): every
    // player view follows them, then the follower (the inspector) does.
    void modifierFlagsChanged() override;
    void setModifierFlagsFollower(std::function<void()> follower) override {
        modifierFlagsFollower_ = std::move(follower);
    }
    // The key window, when its document has a media open, hides its controls after the delay (a menu closed).
    void hideKeyPlayerWindowControls(double delay) override;

    // How the preferences window is made (installed by the composition root); without it the Preferences item is
    // disabled. The application makes the window's controller on the first request and keeps it.
    using PreferencesWindowFactory = std::function<std::shared_ptr<platform::WindowController>()>;
    static void setPreferencesWindowFactory(PreferencesWindowFactory factory);
    static const PreferencesWindowFactory& installedPreferencesWindowFactory() { return preferencesWindowFactory(); }
    const std::shared_ptr<platform::WindowController>& preferencesWindowController() const {
        return preferencesWindowController_;
    }

private:
    void installActions();
    // While a shortcut recorder edits in a window other than a player or inspector window, every key-down goes to
    // it (a bound key too); true when it took the event.
    bool routeKeyToShortcutRecorder(const platform::Event& event);
    static PreferencesWindowFactory& preferencesWindowFactory();
    void changeMainPlayerWindow(const std::shared_ptr<platform::Window>& window);

    std::shared_ptr<ShellDocuments> documents_;
    std::weak_ptr<platform::Menu> playlistsMenu_;
    std::weak_ptr<platform::MenuItem> spaceKeyMenuItem_;
    std::map<std::string, std::function<bool(const platform::UserInterfaceItem&)>, std::less<>> actionValidators_;
    std::weak_ptr<platform::Window> mainPlayerWindow_;
    std::function<void()> modifierFlagsFollower_;
    std::vector<SavedPlaylist> playlists_;
    std::shared_ptr<ManageNamesWindowController> playlistsManageWindowController_;
    std::shared_ptr<AboutWindowController> aboutWindowController_;
    std::shared_ptr<platform::WindowController> preferencesWindowController_;
    std::vector<platform::NotificationToken> observers_;
    std::unique_ptr<platform::VolumeMonitor> volumes_;
    // The device list followed so that devices that appear later take their stored settings.
    std::weak_ptr<AudioDeviceManager> audioDevicesManager_;
    uint64_t audioDevicesToken_ = 0;
    bool setUp_ = false;
};

}  // namespace tavren
