#pragma once
// What the application shell needs of the player's documents and windows. The document layer implements it and the
// program's entry gives it to the application object; without it the shell runs with no documents (no player
// window ever becomes main, open requests are kept for later, quit saves only the settings).
#include "platform/appkit/TableView.h"
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class Menu;
class Window;
}

namespace tavren {

class ShellDocuments {
public:
    virtual ~ShellDocuments() = default;

    // Whether the window is a player window (only those become the main player window).
    virtual bool isPlayerWindow(const platform::Window& window) const = 0;
    // How many documents the document controller holds.
    virtual size_t documentCount() const = 0;
    // Whether the document of the player window has a media open in its player.
    virtual bool hasMedia(const platform::Window& playerWindow) const = 0;
    // Each player window of that window's document hides its controls after the delay (its hide-UI performer).
    virtual void hideControlsAfter(const platform::Window& playerWindow, double seconds) = 0;
    // The playlist table of the window's playlist panel (shown or not), and a pending hiding of the window's
    // controls called off; none and nothing for a window without one.
    virtual std::shared_ptr<platform::TableView> playlistTableView(const platform::Window& window) const { return nullptr; }
    virtual void keepControlsShown(const platform::Window& playerWindow) {}
    // The held modifier keys changed: every player view (its title bar and open panel) follows them.
    virtual void modifierFlagsChanged() {}

    // A new, empty player: an untitled document with its window, shown at once (a launch that opens and restores
    // nothing, or a second launch with nothing to open while no document is left, shows one).
    virtual void openUntitledDocument() {}
    // Open requests: files (absolute paths) and URLs, in the order given.
    virtual void openURLs(const std::vector<std::string>& urls) = 0;
    // Adds URLs to the current document's playlist (opening the first when it was empty); without a current
    // document they open as openURLs does.
    virtual void addToPlaylist(const std::vector<std::string>& urls) { openURLs(urls); }
    // At quit, for every player document with media: read the play time, pause through its playback router, save
    // the last play time and the playlist.
    virtual void savePlayStatesForQuit() = 0;
    // Whether any document plays (the display is kept awake), and whether any document's AirPlay session is live
    // and not stopping (the system is kept awake).
    virtual bool isAnyDocumentPlaying() const = 0;
    virtual bool isAnyAirPlaySessionLive() const { return false; }
    // Saved playlists open in documents (read on the main thread; the shell hands snapshots to its file work): each
    // document's playlist file and its playlist's name.
    struct OpenPlaylist {
        std::string url;
        std::string name;
    };
    virtual std::vector<OpenPlaylist> openPlaylists() const { return {}; }
    // The lock a document holds while it saves the playlist file at this URL (null when no document has it).
    virtual std::shared_ptr<std::mutex> playlistSaveLock(const std::string& url) const { return nullptr; }
    // The saved playlist at this URL now has this name: the document showing it takes the name (main thread).
    virtual void playlistWasRenamed(const std::string& url, const std::string& name) {}
    // The current player document as the dock menu shows it, or nothing when the current document is no player.
    struct DockState {
        bool playing = false;
        bool fullScreen = false;  // its current window is in full screen
        bool muted = false;
        bool shuffled = false;
        int repeatMode = 0;  // 0 off, 1 all, 2 one
        std::vector<std::string> itemTitles;  // the playlist's arranged items, titled as the menus title them
        std::optional<size_t> currentItem;
    };
    virtual std::optional<DockState> dockState() const { return std::nullopt; }
    // Validates the menu's items against the current document and its current window (submenus included).
    virtual void validateDockMenu(platform::Menu& menu) {}
    // Opens a saved playlist file: the document showing it comes to the front (and starts its current item when
    // nothing is loaded), else the document that receives newly opened media opens it.
    virtual void openSavedPlaylist(const std::string& url) {}
    // The playlist files of the open player documents (main thread; the launch sweep of "Untitled" keeps these).
    virtual std::vector<std::string> documentPlaylistURLs() const { return {}; }
    // Empties the recent-documents list (at quit, when the settings ask for it).
    virtual void clearRecentDocuments() {}
    // Deletes the AirPlay sessions folder (the last step of quit).
    virtual void removeAirPlaySessionsFolder() {}
    // The one-time migration of per-media state files (at set-up).
    virtual void migrateMediaStatesIfNeeded() {}

    // The current document of the main player window, for the desktop's media controls.
    struct NowPlaying {
        bool playing = false;
        std::string itemID;  // stable while the same item is open: letters, digits and '_' only
        std::string title;
        std::string artist;
        std::string album;
        std::string coverPath;  // a PNG file, or empty
        std::string url;        // the item's address (file:// for a file), or empty
        double duration = 0;    // seconds; 0 when unknown
        double position = 0;
        double rate = 1;
        double volume = 1;      // 0 … 1
        bool hasNext = false;
        bool hasPrevious = false;
        bool seekable = false;
        int repeatMode = 0;  // the playlist's: 0 off, 1 all, 2 one
        bool shuffled = false;
    };
    virtual std::optional<NowPlaying> nowPlaying(const platform::Window& playerWindow) const = 0;
    // The player documents' windows (each document's current one), in the document controller's order.
    virtual std::vector<std::shared_ptr<platform::Window>> documentWindows() const { return {}; }
    // Whether the window's document has its media ready to play.
    virtual bool isReadyToPlay(const platform::Window& playerWindow) const { return hasMedia(playerWindow); }
    // Commands to the document of a player window (the one that counts as now playing, which need not be the key
    // window). Play and pause go through the document's playback router: to a live AirPlay session, else to the
    // local player.
    virtual void skip(const platform::Window& playerWindow, double seconds) = 0;
    virtual void seekTo(const platform::Window& playerWindow, double seconds) = 0;
    virtual void setVolume(const platform::Window& playerWindow, double volume) = 0;
    virtual void setPlaying(const platform::Window& playerWindow, bool playing) = 0;
    // Sends a document action ("togglePlay:", "openNext:", "openPrevious:") to that window's document, no sender.
    virtual void performDocumentAction(const platform::Window& playerWindow, const std::string& action) {}
};

}  // namespace tavren
