#pragma once
// The submenus of the main menu. A submenu does not rebuild its items when the player, a track, a setting or the
// theme changes: the event only ORs bits into updateMasks, on the main thread (events reported on other threads hop
// to the main queue, holding the submenu weakly). The bits are applied at once (on the main queue, right after the
// event) while the submenu is the main menu's open submenu, otherwise when it next opens: one refresh per bit, in
// the submenu's order, after which the 32 low bits are cleared.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "application/values/MediaValues.h"
#include "application/values/Time.h"
#include "application/player/Player.h"
#include "platform/appkit/Menu.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Observable.h"

namespace tavren {

class AudioDeviceManager;
class MainMenu;
class Player;
class Playlist;

// One key-value observation through the observation hub, removed when the token goes. The observed object is held,
// so the removal reaches the object that was observed even when its owner has gone.
class ObservationToken {
public:
    ObservationToken(std::shared_ptr<platform::Observable> object, std::string keyPath,
                     std::function<void()> action, bool initial = false);
    ~ObservationToken();
    ObservationToken(const ObservationToken&) = delete;
    ObservationToken& operator=(const ObservationToken&) = delete;
    const std::shared_ptr<platform::Observable>& object() const { return object_; }
    const std::string& keyPath() const { return keyPath_; }

private:
    std::shared_ptr<platform::Observable> object_;
    std::string keyPath_;
};
using ObservationTokens = std::vector<std::unique_ptr<ObservationToken>>;

class MainMenuSubMenu : public platform::Menu {
public:
    static constexpr uint64_t allBits = 0xFFFFFFFF;
    explicit MainMenuSubMenu(std::string title, std::string name);
    ~MainMenuSubMenu() override;
    std::string className() const override { return "MainMenuSubMenu"; }
    // The name the document's refresh requests use: "media", "video", "audio", "subtitle", "playback", "playlist".
    const std::string& name() const { return name_; }

    // Hooks the main menu drives.
    virtual void startObserving() {}
    virtual void stopObserving();
    virtual void playerMediaDidChange() {}
    virtual void submenuWillOpen() {}
    // Before the refresh that an opening runs: a submenu sets the bits of the state it cannot observe.
    virtual void willRefreshForOpening() {}
    // A second after the last submenu closed (none open again meanwhile), the key player window with a media hides
    // its controls.
    virtual void submenuDidClose();

    // Any thread: the bits are ORed on the main thread; an open submenu applies them right after.
    void setNeedsUpdate(uint64_t bits);
    // Main thread: runs the refresh of every pending bit, then clears the low 32 bits.
    void applyUpdates();
    uint64_t updateMasks() const { return updateMasks_; }
    // How many times each bit's refresh has run (diagnostics and tests).
    int refreshCount(uint64_t bit) const;

protected:
    // The refresh of one bit.
    virtual void refresh(uint64_t bit) = 0;
    // After every pass, whether or not a bit was set.
    virtual void didApplyUpdates() {}
    // The bits in the order they are applied (ascending by default).
    virtual std::vector<uint64_t> refreshOrder() const;
    std::shared_ptr<MainMenu> mainMenu() const;
    // The main player window's player (null without a window or document) and its media.
    static std::shared_ptr<Player> mainPlayer();
    // Observes a key path of the player; the token is kept until stopObserving.
    void observePlayer(const std::shared_ptr<Player>& player, const std::string& keyPath, uint64_t bits);
    std::weak_ptr<MainMenuSubMenu> weakSelf();

    ObservationTokens playerObservations_;

private:
    std::string name_;
    uint64_t updateMasks_ = allBits;
    std::map<uint64_t, int> refreshes_;
};

// A submenu that lists the tracks of one media type between its header (item 0) and its first separator.
class MediaTypeSubMenu : public MainMenuSubMenu {
public:
    static constexpr uint64_t tracksBit = 0x1;
    MediaTypeSubMenu(std::string title, std::string name, MediaType type);
    MediaType mediaType() const { return type_; }
    void updateTrackItems();

protected:
    void refresh(uint64_t bit) override;

private:
    MediaType type_;
};

class AudioMenu : public MediaTypeSubMenu {
public:
    struct UpdateMask {
        static constexpr uint64_t tracks = 0x01, equalizer = 0x02, equalizerPresets = 0x04, sync = 0x08, device = 0x10,
                                  devices = 0x20, volume = 0x40, mute = 0x80, all = 0xFFFFFFFF;
    };
    AudioMenu();
    ~AudioMenu() override;
    std::string className() const override { return "AudioMenu"; }
    void awakeFromNib() override;
    void startObserving() override;
    void submenuWillOpen() override;

    std::weak_ptr<platform::MenuItem> selectNextTrackMenuItem, selectPreviousTrackMenuItem, audioEQMenuItem,
        syncMenuItem, deviceMenuItem, volumeMenuItem, muteMenuItem;

protected:
    void refresh(uint64_t bit) override;
    std::vector<uint64_t> refreshOrder() const override;

private:
    void updateSyncItem();
    void updateEqualizerItem();
    void updateEqualizerPresets();
    void markEqualizerItems();
    void updateDeviceItem();
    void updateVolumeItem();
    void updateMuteItem();
    // Follows the shared device manager's device list and system default (again when the manager was replaced).
    void followDeviceManager();
    void unfollowDeviceManager();
    ObservationTokens settingsObservations_;
    platform::NotificationToken presetsToken_;
    std::weak_ptr<AudioDeviceManager> deviceManager_;
    uint64_t devicesToken_ = 0, defaultDeviceToken_ = 0;
};

// The Video submenu: the video tracks, the shown size and the preset sizes it matches, full screen, picture in
// picture (absent on this platform: disabled), the desktop background, the user size, the aspect ratio, the two
// fill-screen items (the preferred filling type first), the video filters and their presets, HDR tone mapping with
// its two brightness levels and the renderer pair. The window's size and filter chain are not observable: their
// bits are set again each time the menu is about to open.
class VideoMenu : public MediaTypeSubMenu {
public:
    struct UpdateMask {
        static constexpr uint64_t tracks = 0x1, sizes = 0x2, fullScreen = 0x4, desktopBackground = 0x8, userSize = 0x10,
                                  aspectRatioTitles = 0x20, aspectRatioStates = 0x40, fillScreen = 0x80,
                                  videoEQ = 0x200, pip = 0x400, hdrToneMapping = 0x800, renderer = 0x1000,
                                  all = 0xFFFFFFFF;
    };
    VideoMenu();
    ~VideoMenu() override;
    std::string className() const override { return "VideoMenu"; }
    void awakeFromNib() override;
    void startObserving() override;
    void willRefreshForOpening() override;

    // Connecting the HDR item builds its submenu: bypass (0), BT.709 (1), a separator and the brightness levels
    // (-200, -500), all "hdrToneMappingAction:".
    void setHDRToneMappingMenu(const std::shared_ptr<platform::MenuItem>& item);
    std::shared_ptr<platform::MenuItem> hdrToneMappingMenu() const { return hdrToneMappingMenu_.lock(); }
    // The renderer pair's action (tag 1 display link, 2 synchronizer): a ready media reopens with the chosen
    // renderer when it differs from the one in use.
    void selectRendererMode(long tag);

    std::weak_ptr<platform::MenuItem> selectNextTrackMenuItem, selectPreviousTrackMenuItem, currentSizeMenuItem,
        fullScreenMenuItem, pipMenuItem, desktopBackgroundMenuItem, halfSizeMenuItem, actualSizeMenuItem,
        doubleSizeMenuItem, userSizeMenuItem, fitToScreenMenuItem, aspectRatioMenuItem, fillScreen0MenuItem,
        fillScreen1MenuItem, videoEQMenuItem, rendererMenuItem, coreVideoRendererMenuItem,
        avFoundationRendererMenuItem;

protected:
    void refresh(uint64_t bit) override;
    std::vector<uint64_t> refreshOrder() const override;

private:
    void updateSizeItems();
    void updateFullScreenItem();
    void updatePIPItem();
    void updateHDRToneMappingItems();
    void updateDesktopBackgroundItem();
    void updateUserSizeItem();
    void updateFillScreenItems();
    void updateVideoEQItems();
    void updateAspectRatioTitles();
    void updateAspectRatioStates();
    void updateVideoEQItem();
    void updateRendererItems();
    std::weak_ptr<platform::MenuItem> hdrToneMappingMenu_;
    ObservationTokens settingsObservations_;
    std::vector<platform::NotificationToken> notificationTokens_;
};

// The Subtitle submenu: the subtitle tracks, then the letter-box and OSD-type choices of the subtitle shown in the
// main window's player layer, the speech volume and speed of the document's subtitle speakers, the delay of the
// single enabled subtitle track (followed through the player's delay notifications, which may come from any thread),
// and the subtitle style presets.
class SubtitleMenu : public MediaTypeSubMenu {
public:
    struct UpdateMask {
        static constexpr uint64_t tracks = 0x1, letterBox = 0x4, osdType = 0x8, speechVolume = 0x20,
                                  speechSpeed = 0x40, speechSpeeds = 0x80, sync = 0x100, all = 0xFFFFFFFF;
    };
    SubtitleMenu();
    ~SubtitleMenu() override;
    std::string className() const override { return "SubtitleMenu"; }
    void awakeFromNib() override;
    void startObserving() override;
    void stopObserving() override;
    // Checks the style preset that the default subtitle style equals, if any.
    void willRefreshForOpening() override;
    // The style presets' action (tag 1000 + index): the preset becomes the default subtitle style, and the
    // documents restyle their subtitles that follow it.
    void changeSubtitleStylePreset(long tag);

    std::weak_ptr<platform::MenuItem> selectNextTrackMenuItem, selectPreviousTrackMenuItem, letterBoxMenuItem,
        osdTypeMenuItem, speechVolumeMenuItem, speechSpeedMenuItem, syncMenuItem, styleMenuItem;

protected:
    void refresh(uint64_t bit) override;
    std::vector<uint64_t> refreshOrder() const override;

private:
    void updateLetterBoxItem();
    void updateOSDTypeItem();
    void updateSpeechVolumeItem();
    void updateSpeechSpeedItem();
    void updateSyncItem();
    ObservationTokens settingsObservations_;
    platform::NotificationToken delayToken_;
};

// The Media submenu: the media's title (item 0), then every file of the media with its tracks, then its last four
// items.
class MediaMenu : public MainMenuSubMenu {
public:
    MediaMenu();
    std::string className() const override { return "MediaMenu"; }
    void updateItems();

protected:
    void refresh(uint64_t bit) override;
};

// The Playback submenu: the play time and frame rate (followed once a second while open), play or pause, the seek
// intervals, chapters, bookmarks, range repeat and the play speed. Times show hours for media of an hour or more
// and for live streams.
class PlaybackMenu : public MainMenuSubMenu {
public:
    struct UpdateMask {
        static constexpr uint64_t playTime = 0x1, frameRate = 0x2, play = 0x4, seekInterval0 = 0x8, seekInterval1 = 0x10,
                                  seekInterval2 = 0x20, chapters = 0x40, bookmarks = 0x80, rangeRepeat = 0x100,
                                  playSpeed = 0x200, all = 0xFFFFFFFF;
    };
    PlaybackMenu();
    ~PlaybackMenu() override;
    std::string className() const override { return "PlaybackMenu"; }
    void awakeFromNib() override;
    void startObserving() override;
    void stopObserving() override;
    void playerMediaDidChange() override;
    void submenuWillOpen() override;
    void submenuDidClose() override;
    TimeStringOptions playTimeStringOptions() const { return playTimeStringOptions_; }

    std::weak_ptr<platform::MenuItem> playTimeMenuItem, playItem, chaptersMenuItem, bookmarksMenuItem,
        rangeRepeatMenuItem, speedMenuItem;
    std::weak_ptr<platform::MenuItem> seekBackwardMenuItems[3], seekForwardMenuItems[3];

protected:
    void refresh(uint64_t bit) override;
    std::vector<uint64_t> refreshOrder() const override;

private:
    void updatePlayTimeItem();
    void updatePlayItem();
    void updateSeekItems(int index);
    void updateChaptersItem();
    void updateBookmarksItem();
    void updateRangeRepeatItem();
    void updatePlaySpeedItem();
    TimeStringOptions playTimeStringOptions_;
    std::shared_ptr<Player::TimeObserver> timeObserver_;
    std::weak_ptr<Player> timeObserverPlayer_;
    ObservationTokens settingsObservations_;
    // The main document's repeat range, followed between startObserving and stopObserving.
    platform::NotificationToken rangeToken_;
};

// The Playlist submenu: its fixed items, then a separator, then the entries of the main document's playlist: each an
// item and its Option alternate ("openPlaylistItem:", tagged with the entry's index), or, while the document shows
// external files, one item per entry that lists them. Long playlists (1000 entries
// or more) show a "Loading…" placeholder and are listed from the main queue; a rebuild in the meantime makes that
// fill stop (a generation token), and the placeholder is removed by identity. After every pass the shortcuts are
// applied to the whole menu again; an alternate the table does not bind keeps its Option mask.
class PlaylistMenu : public MainMenuSubMenu {
public:
    struct UpdateMask {
        static constexpr uint64_t name = 0x1, shuffle = 0x2, repeatMode = 0x4, options = 0x8, items = 0x40,
                                  currentItem = 0x80, all = 0xFFFFFFFF;
    };
    static constexpr long deferredFillThreshold = 1000;
    PlaylistMenu();
    std::string className() const override { return "PlaylistMenu"; }
    void startObserving() override;
    // The index of the separator after which the entries are listed.
    long entriesStart() const;
    uint64_t fillGeneration() const { return generation_; }

    std::weak_ptr<platform::MenuItem> nameMenuItem, shuffleMenuItem, repeatModeMenuItem, repeatOffMenuItem,
        repeatAllMenuItem, repeatOneMenuItem;
    // The playlist commands (ended actions, sorting, external files of the current item).
    std::weak_ptr<platform::MenuItem> optionsMenuItem;

protected:
    void refresh(uint64_t bit) override;
    std::vector<uint64_t> refreshOrder() const override;
    void didApplyUpdates() override;

private:
    void updateEntries();
    void markCurrentItem();
    void updateOptions();
    void appendEntries(const std::vector<std::shared_ptr<class MediaItem>>& items, const std::shared_ptr<class MediaItem>& current,
                       bool showsExternalURLs);
    void applyShortcuts();
    uint64_t generation_ = 0;
};

}  // namespace tavren
