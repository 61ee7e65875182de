#pragma once
// The player window as the document sees it, and the other outside pieces the document calls: the window
// controller factory, the shell's hooks and the status-message overlay model. Each is inert until the product's
// composition root installs the real one (the player window, the application object); tests install fakes.
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "application/document/DocumentUI.h"
#include "application/foundation/AppEnums.h"
#include "application/foundation/DelayedActionPerformer.h"
#include "application/foundation/SubtitleOSDLocation.h"
#include "application/foundation/SubtitleStyle.h"
#include "platform/foundation/IndexSet.h"
#include "application/media/PlayerOutlet.h"
#include "application/media/VideoEQ.h"
#include "application/values/MediaValues.h"
#include "application/values/Time.h"
#include "application/playlist/MediaItem.h"
#include "platform/appkit/Controllers.h"
#include "platform/appkit/Menu.h"
#include "platform/appkit/Window.h"

namespace tavren {

class AudioDevice;
class Document;
class Track;

// The status-message overlay of one player view: what it shows and the performer that hides it. The view draws it
// when told through onChange.
class MessageOSD {
public:
    virtual ~MessageOSD() = default;
    std::string message;
    std::string info;
    bool isDigitInfo = false;
    std::vector<std::string> submessages;
    std::vector<std::string> urls;
    // The file each line of `urls` speaks of (its absolute string), so a later message for the file replaces its line.
    std::vector<std::string> urlKeys;
    // A report shown in place of the lines above (the files an add loaded and the tracks it chose).
    std::string report;
    DelayedActionPerformer hidePerformer;
    // Called after every change of the shown text (the view lays its text out again).
    std::function<void(const MessageOSD&)> onChange;

    bool isShowingText() const {
        return !message.empty() || !info.empty() || !submessages.empty() || !urls.empty() || !report.empty();
    }
    // Sets the line of one file (added at the end the first time, with its "$n" line among the second lines, which
    // the text shows in its place). The player view's overlay keeps its own lines by the file's address.
    virtual void setURLMessage(const std::string& text, const std::string& key) {
        urls.resize(std::max(urls.size(), urlKeys.size()));
        urlKeys.resize(urls.size());
        for (size_t i = 0; i < urlKeys.size(); ++i)
            if (urlKeys[i] == key) {
                urls[i] = text;
                updateContents();
                return;
            }
        urls.push_back(text);
        urlKeys.push_back(key);
        submessages.push_back("$" + std::to_string(urls.size() - 1));
        updateContents();
    }
    void updateContents() {
        if (onChange) onChange(*this);
    }
    void clear() {
        hidePerformer.setStartingDate(std::nullopt);
        bool had = isShowingText();
        message.clear();
        info.clear();
        isDigitInfo = false;
        submessages.clear();
        urls.clear();
        urlKeys.clear();
        report.clear();
        if (had) updateContents();
    }
};

// Extra parts of a seek slider drawn by the player view's slider (ranges, chapters, bookmarks, repeat range).
class SeekSliderMarks {
public:
    virtual ~SeekSliderMarks() = default;
    virtual void setLoadedRanges(std::vector<TimeRange>) {}
    virtual void setSeekableRanges(std::vector<TimeRange>) {}
    virtual void setChapters(std::vector<Chapter> drawn, std::vector<Chapter> toolTip) {}
    virtual void setBookmarks(std::vector<Chapter>) {}
    virtual void setRepeatRange(std::optional<TimeRange>) {}
    virtual void setTimeStringOptions(Time::StringOptions) {}
    // The preview pictures of the tool tip (empty: none).
    virtual void setThumbnails(std::vector<Thumbnail>) {}
    // How the tool tip draws them: the picture's aspect ratio (0: the thumbnails' own) and rotation, as the window's
    // video is shown.
    virtual void setThumbnailAspectRatio(double) {}
    virtual void setThumbnailTransform(const platform::AffineTransform&) {}
};

// The touch bar's filmstrip seek slider: it shows the thumbnails themselves, under the touch-bar settings rather than
// the tool-tip one.
class TouchBarThumbnailStrip {
public:
    virtual ~TouchBarThumbnailStrip() = default;
    virtual void setThumbnails(std::vector<Thumbnail> thumbnails) = 0;
};

// The playlist panel of a player view (or of the inspector) as the playlist commands use it: rows are the
// playlist's arranged items.
class PlaylistPanel {
public:
    virtual ~PlaylistPanel() = default;
    virtual platform::IndexSet selectedRows() const = 0;
    virtual void selectRow(size_t row) = 0;
    virtual std::string searchText() const = 0;
    virtual void setSearchText(const std::string& text) = 0;
    // Scrolls to the current item and selects its row; puts the search field into edit mode.
    virtual void showCurrentItem() {}
    virtual void beginSearchEditMode() {}
    // The responder that takes the playlist's keys (its table), when the panel has one.
    virtual std::shared_ptr<platform::Responder> keyResponder() const { return nullptr; }
};

// A subtitle overlay of a player window for one track, as the preferences' live output changes edit it.
class SubtitleOutputOverlay {
public:
    virtual ~SubtitleOutputOverlay() = default;
    // Re-renders only when the style differs.
    virtual void setSubtitleStyle(const SubtitleStyle& style) = 0;
    virtual void setLocation(const SubtitleOSDLocation& location) = 0;
    virtual void setMargin(platform::Size margin) = 0;
    virtual void setNeedsRender(bool contentChanged) = 0;
};

// A player window: the platform window plus what the document needs of it.
class PlayerWindow : public std::enable_shared_from_this<PlayerWindow> {
public:
    virtual ~PlayerWindow() = default;
    virtual std::shared_ptr<platform::Window> window() const = 0;
    std::shared_ptr<Document> document() const { return document_.lock(); }
    void setDocument(const std::shared_ptr<Document>& document) { document_ = document; }
    // Key-value observation of the bound document's player (nothing without a document).
    virtual void startObservingPlayer() {}
    virtual void stopObservingPlayer() {}
    // The status-message overlay of the window's player view.
    virtual std::shared_ptr<MessageOSD> messageOSD() const = 0;
    // The window's player layer, to which the document routes the tracks it shows.
    virtual std::shared_ptr<PlayerOutlet> playerOutlet() const { return nullptr; }
    // The video track the window's player layer shows, if any.
    virtual std::shared_ptr<Track> videoTrack() const { return nullptr; }
    virtual bool isPIP() const { return false; }
    virtual bool isPIPAvailable() const { return false; }
    // The playlist panel of the window's player view (none until the view makes one) and showing it.
    virtual std::shared_ptr<PlaylistPanel> playlistPanel() const { return nullptr; }
    virtual void showPlaylistPanel() {}
    // The controls hide after the delay; a pending hiding is cancelled.
    virtual void scheduleHideUI(double seconds) {}
    virtual void cancelHideUI() {}
    // The controls are shown at once.
    virtual void showUI() {}
    // The player view's loading indicator, shown spinning or hidden.
    virtual void setLoadingIndicatorShown(bool shown) {}
    // A window in full screen or at the desktop level computes its windowed frame anew for the next media (aspect
    // fit, frame invalid).
    virtual void invalidateWindowedState() {}
    // The subtitle overlays of the window's player layer, by track; the status-message and full-screen time
    // overlays' styles.
    virtual std::vector<std::pair<std::shared_ptr<Track>, std::shared_ptr<SubtitleOutputOverlay>>> subtitleOverlays()
        const {
        return {};
    }
    virtual void setMessageStyle(const SubtitleStyle& style) {}
    virtual void setFullScreenTimeStyle(const SubtitleStyle& style) {}
    // Whether the media tool bar offers filling the screen: the window is in full screen or at the desktop level
    // and the video's ratio differs from the screen's.
    virtual bool canFillScreen() const { return false; }
    // The fill-screen button's state: whether the video fills the screen (cropped or stretched), and whether it is
    // wider than the screen.
    virtual std::pair<bool, bool> fillScreenState() const { return {false, false}; }
    // Whether the shown video is HDR and whether it is Dolby Vision.
    virtual std::pair<bool, bool> dynamicRange() const { return {false, false}; }
    virtual void exitPIP() {}
    // The idle background of the player layer (shown when no media will open).
    virtual void setDrawsBackground(bool) {}
    // After its media closed: the controls shown over the empty look (idleLook), the default video equaliser
    // (defaultVideoEQ), plain 2D subtitles and no represented file.
    virtual void resetAfterMediaClosed(bool idleLook, bool defaultVideoEQ) {}
    // Redraws the title bar's close, miniaturize and zoom buttons; with followsPointer the close and miniaturize
    // buttons show their rollover look while the pointer is over the button group, else none of them does.
    virtual void refreshTitleBarButtons(bool followsPointer = false) {}
    // Sizes the window to the loaded video (or enters full screen, as the settings say).
    virtual void adjustForLoadedMedia() {}
    // The same for a further window of the document placed beside the last one: its top-left corner stays put.
    virtual void adjustForLoadedMediaFromTopLeft() { adjustForLoadedMedia(); }
    // The next item shown in the ratio the last one was shown in: the video takes the ratio and the window refits.
    virtual void keepAspectRatio(const std::shared_ptr<Track>& track, double ratio) {}
    // Rebuilds the full-screen time overlay, when the window shows one, after a seek or a step.
    virtual void refreshFullScreenTimeOSD() {}
    // Whether the window is in full screen.
    virtual bool isInFullScreen() const { return false; }
    // Makes the subtitle part of the player layer visible.
    virtual void showSubtitleLayer() {}
    // The presentation of the video track the window shows (layout, aspect ratio, transform, zoom, video equaliser)
    // written into its record, and applied from a saved record (none: the defaults when the movie settings reset).
    virtual void recordVideoState(MediaItem::TrackInfo&, const Track&) const {}
    virtual void applyVideoState(const Track&, const MediaItem::TrackInfo* /*saved*/, bool /*resetsMovieSettings*/) {}
    // The window's video equaliser (kept for the next item of the playlist) and the stored preset it came from
    // (windows without one have neither).
    virtual std::optional<VideoEQ> currentVideoEQ() const { return std::nullopt; }
    // Makes `eq` the window's video equaliser, shown on the picture; with a message, says so.
    virtual void applyVideoEQ(const VideoEQ& eq, std::optional<std::string> message = std::nullopt,
                              std::optional<std::string> info = std::nullopt) {}
    virtual std::optional<int64_t> lastAppliedVideoEQId() const { return std::nullopt; }

private:
    std::weak_ptr<Document> document_;
};

// A platform window that belongs to a player window without being one (the player window's own platform window)
// names it.
class OwnedByPlayerWindow {
public:
    virtual ~OwnedByPlayerWindow() = default;
    virtual std::shared_ptr<PlayerWindow> playerWindow() const { return nullptr; }
};

// The player window of a platform window: the window itself when it is one, else the player window it belongs to;
// nothing for any other window.
std::shared_ptr<PlayerWindow> playerWindowOf(const std::shared_ptr<platform::Window>& window);

// The window controller of player windows: a platform window controller that is also a DocumentUI.
class PlayerWindowController : public platform::WindowController, public DocumentUI {
public:
    std::string className() const override { return "PlayerWindowController"; }
    virtual std::shared_ptr<PlayerWindow> playerWindow() const override = 0;
};

// Makes player window controllers; without one the document has no windows (everything else works).
using PlayerWindowControllerFactory = std::function<std::shared_ptr<PlayerWindowController>()>;
void setPlayerWindowControllerFactory(PlayerWindowControllerFactory factory);
std::shared_ptr<PlayerWindowController> makePlayerWindowController();

// What the document asks of the application shell, the menus and the tool windows. Every member may be empty.
struct DocumentHooks {
    std::function<void()> updateSleepAssertions;
    std::function<void()> updateNowPlayingInfo;
    // The player window the application last reported as main.
    std::function<std::shared_ptr<PlayerWindow>()> mainPlayerWindow;
    // A main-menu submenu ("audio", "subtitle", "playback", "playlist", "media", "video") should refresh the items
    // of the mask.
    std::function<void(const std::string& menu, uint64_t mask)> menuNeedsUpdate;
    // The saved playlists changed on disk.
    std::function<void()> savedPlaylistsDidChange;
    // Whether one of our menus is open (menu commands then still reach the document).
    std::function<bool()> isMenuOfOursOpen;
    // Whether a tool window exists ("addName", "bookmarks", "seekTo", "openURL", "serverBrowser"); a command whose
    // window does not exist is disabled.
    std::function<bool(const std::string& name)> hasToolWindow;
    // The AirPlay controller: whether the document can send its media, and whether a session is live.
    std::function<bool(const Document&)> canUseAirPlay;
    std::function<bool(const Document&)> isAirPlayActive;
    // The AirPlay session's phase (0 preparing, 1 connecting, 2 active, 3 stopping, 4 no session) and the document's
    // route picker button (its controller made on first use), for the player view.
    std::function<int(const Document&)> airPlayPhase;
    std::function<std::shared_ptr<platform::View>(Document&)> airPlayRoutePicker;
    // The route picker is drawn as active as the control that holds it (the key window of the active application):
    // the player view asks again when it was placed and whenever that state changes.
    std::function<void(Document&)> airPlayUpdateRoutePickerAppearance;
    // While AirPlay is live, play, pause and seeks go to the session instead of the local player (true when it
    // took the command), through the document's playback router: a pause is the session's pause, which a session
    // still preparing or connecting only logs; the seek to the beginning (false) or the end (true) of the media is the
    // router's own.
    std::function<bool(Document&, bool playing)> airPlaySetPlaying;
    std::function<bool(Document&, double seconds)> airPlaySeek;
    std::function<bool(Document&, bool end)> airPlaySeekToEdge;
    // The live AirPlay session's time in seconds (the route's while it plays there, the session's while it prepares
    // or connects); nothing without a live session, and the local player's time counts.
    std::function<std::optional<double>(const Document&)> airPlayCurrentTime;
    // The media closes (also when the document closes): the AirPlay session ends.
    std::function<void(Document&, bool documentCloses)> airPlayMediaWillClose;
    // The live AirPlay session plays the media again from a new plan (the reason names what asked for it).
    std::function<void(Document&, const std::string& reason)> airPlayRestart;
    // The lines that name the tracks, as the track menus do, one per line with a check mark on those that are on:
    // the one track given (on or off), or, without one, every track that is on.
    std::function<std::string(const Document&, const std::shared_ptr<Track>& only)> trackSummaryText;
    // The plain, simplified one-line summary of one track ("subrip, English"), as the track menus word it.
    std::function<std::string(const Track&)> plainTrackSummary;
    // Error alerts ("AirPlay", open failures): a sheet on the window when one is given (shown first when it is
    // hidden), else an application-modal alert.
    std::function<void(const std::string& message, const std::string& informative,
                       const std::shared_ptr<platform::Window>& window)>
        showAlert;
    // The names of the saved playlists, and the inspector's playlist panel while it shows this document.
    std::function<std::vector<std::string>()> savedPlaylistNames;
    std::function<std::shared_ptr<PlaylistPanel>(const Document&)> inspectorPlaylistPanel;
    // The inspector's window once it is loaded, shown or hidden (the main player window hands it its title and has
    // its video panel follow the window's size).
    std::function<std::shared_ptr<platform::Window>()> inspectorWindow;
    // The playlists manage window opened on a playlist; the name sheet for what the panel of the tab names (a video
    // filter preset, an equaliser preset or the playlist) over a window, or over the inspector while it is key (the
    // completion gets the name, or nothing when cancelled). Without them the commands do nothing.
    std::function<void(const std::string& playlistName)> showPlaylistsManageWindow;
    std::function<void(ControlPanelTab kind, const std::shared_ptr<PlayerWindow>& window,
                       const std::vector<std::string>& existingNames,
                       std::function<void(std::optional<std::string>)> completion)>
        showAddNameSheet;
    // The control a sheet hangs from when it is the name sheet (the view it was begun with), or null for any other
    // sheet and a name sheet begun without one: the player window places the sheet under that control.
    std::function<std::shared_ptr<platform::View>(const platform::Window& sheet)> nameSheetAnchor;
    // The jump-to-time window run modally for a media of the duration: the time the user jumps to, or nothing when
    // the window was cancelled or closed.
    std::function<std::optional<double>(double duration)> runSeekToTimeWindow;
    // The document's bookmarks sheet over a window for the media at the URL: adding a bookmark at the time, or (list
    // only) renaming and removing. The completion gets the sheet's return code (1 saved, 0 cancelled).
    std::function<void(Document& document, const std::shared_ptr<PlayerWindow>& window, const platform::URL& mediaURL,
                       double time, bool listOnly, std::function<void(long)> completion)>
        showBookmarksSheet;
    // The application's manage windows of the video-filter presets and of the audio-equaliser presets.
    std::function<void()> showVideoEQPresetsManageWindow;
    std::function<void()> showAudioEQPresetsManageWindow;
    // The menus of the audio panel's pop-ups, from the menus' builders: the equaliser menu for a document, the
    // device menu in the text styles of the panel that holds the pop-up (action "changeAudioDevice:"), and the mark
    // of a device's item (the automatic item without one). Without them the pop-ups stay empty.
    std::function<std::vector<platform::MenuItemPtr>(const std::shared_ptr<Document>&)> audioEQMenuItems;
    std::function<std::vector<platform::MenuItemPtr>(const platform::View& popUp)> audioDeviceMenuItems;
    std::function<void(platform::Menu&, const std::shared_ptr<AudioDevice>&)> markAudioDeviceItem;
};
void setDocumentHooks(DocumentHooks hooks);
DocumentHooks documentHooks();

}  // namespace tavren
