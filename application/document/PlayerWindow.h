#pragma once
// The player window as the document sees it, and the other outside pieces the document calls: the window
// controller factory, the shell's hooks and the status-message overlay model. Each is inert until the product's
// composition root installs the real one (the player window, the application object); tests install fakes.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "application/document/DocumentUI.h"
#include "application/foundation/DelayedActionPerformer.h"
#include "application/media/PlayerOutlet.h"
#include "application/media/model/MediaValues.h"
#include "application/media/model/Time.h"
#include "platform/appkit/Controllers.h"
#include "platform/appkit/Window.h"

namespace tavren {

class Document;
class Track;

// The status-message overlay of one player view: what it shows and the performer that hides it. The view draws it
// when told through onChange.
class MessageOSD {
public:
    std::string message;
    std::string info;
    bool isDigitInfo = false;
    std::vector<std::string> submessages;
    std::vector<std::string> urls;
    DelayedActionPerformer hidePerformer;
    // Called after every change of the shown text (the view lays its text out again).
    std::function<void(const MessageOSD&)> onChange;

    bool isShowingText() const { return !message.empty() || !info.empty() || !submessages.empty() || !urls.empty(); }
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
    // Whether the media tool bar offers filling the screen: the window is in full screen or at the desktop level
    // and the video's ratio differs from the screen's.
    virtual bool canFillScreen() const { return false; }
    // Whether the shown video is HDR and whether it is Dolby Vision.
    virtual std::pair<bool, bool> dynamicRange() const { return {false, false}; }
    virtual void exitPIP() {}
    // The idle background of the player layer (shown when no media will open).
    virtual void setDrawsBackground(bool) {}
    virtual void refreshTitleBarButtons() {}
    // Fits the window to the media that has just been loaded into it (or enters full screen when asked to).
    virtual void adjustForLoadedMedia() {}

private:
    std::weak_ptr<Document> document_;
};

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
    // The AirPlay controller: whether the document can send its media, and whether a session is live. None is
    // registered until AirPlay lands.
    std::function<bool(const Document&)> canUseAirPlay;
    std::function<bool(const Document&)> isAirPlayActive;
    // Error alerts ("AirPlay", open failures) shown for a window or the application.
    std::function<void(const std::string& message, const std::string& informative)> showAlert;
};
void setDocumentHooks(DocumentHooks hooks);
DocumentHooks documentHooks();

}  // namespace tavren
