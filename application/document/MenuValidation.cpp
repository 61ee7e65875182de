// Which of a document's menu items are enabled: the playback commands here, then each command family's own validator.
#include <map>
#include <string>

#include "application/document/Document.h"
#include "application/player/Player.h"
#include "platform/appkit/Application.h"

namespace tavren {

using namespace platform;

// --- Menu validation ------------------------------------------------------------------------------------------------

std::optional<bool> Document::validatePlaybackMenuItem(const UserInterfaceItem& item) const {
    // `a` is the action's name. This method only reads document and player state and never runs
    // the command. An empty result means the action isn't a playback command, so
    // validateUserInterfaceItem goes on to its other validators.
    const std::string& a = item.action();
    bool ready = mediaState_ == MediaState::readyToPlay;
    auto hooks = documentHooks();
    // With no AirPlay hook installed, the document counts as free of AirPlay.
    bool airPlayFree = !(hooks.isAirPlayActive && hooks.isAirPlayActive(*this));
    auto is = [&](std::initializer_list<const char*> names) {
        for (const char* n : names) {
            if (a == n) return true;
        }
        return false;
    };
    // Enabled with nothing open too, because togglePlay then opens the current item or asks for a
    // file. In the states between, such as opening or closing, togglePlay returns at once, so the
    // item is off.
    if (a == "togglePlay:") return mediaState_ == MediaState::none || ready;
    // These stay enabled during AirPlay, unlike the stepping, speed and repeat commands below.
    if (is({"seekToBeginning:", "seekToEnd:", "seekBackward:", "seekForward:", "seekToTime:", "addBookmark:",
            "editBookmarks:"})) {
        return ready;
    }
    if (is({"stepBackward:", "stepForward:", "revertPlaySpeed:", "setRepeatRangeBegin:", "setRepeatRangeEnd:",
            "setRepeatRangeWithSubtitle:"})) {
        return ready && airPlayFree;
    }
    if (a == "seekToBackwardSubtitle:" || a == "seekToForwardSubtitle:")
        return ready && airPlayFree && !enabledSubtitleTracks().empty();
    if (is({"resetRepeatRangeBegin:", "moveRepeatRangeBeginBackward:", "moveRepeatRangeBeginForward:",
            "resetRepeatRangeEnd:", "moveRepeatRangeEndBackward:", "moveRepeatRangeEndForward:", "resetRepeatRange:",
            "moveRepeatRangeBackward:", "moveRepeatRangeForward:"})) {
        return ready && repeatRange().has_value() && airPlayFree;
    }
    if (a == "seekToBackwardChapter:" || a == "seekToForwardChapter:" || a == "seekToBackwardBookmark:" ||
        a == "seekToForwardBookmark:") {
        // The action's name picks the list and the direction. The bounds are those of seekToMark,
        // so an enabled item has a mark to go to. With marks at 0, 60 and 120 seconds and the time
        // at 130, the index is 2: forward is off (3 < 3 fails) and backward is on. Before the
        // first mark there is no index and both are off.
        bool chapter = a.find("Chapter") != std::string::npos;
        auto marks = chapter ? chapters() : bookmarks_;
        auto i = indexAtCurrentTime(marks);
        bool forward = a.find("Forward") != std::string::npos;
        return ready && (!chapter || hasMedia()) && i && (forward ? *i + 1 < marks.size() : *i > 0);
    }
    // The comparisons are strict: at exactly 8 the increase goes off while the decrease stays on.
    if (a == "increasePlaySpeed:") return ready && airPlayFree && player_->playSpeed() < 8.0f;
    if (a == "decreasePlaySpeed:") return ready && airPlayFree && player_->playSpeed() > 0.1f;
    if (is({"resetRepeatRangeBegin:", "moveRepeatRangeBeginBackward:", "moveRepeatRangeBeginForward:",
            "resetRepeatRangeEnd:", "moveRepeatRangeEndBackward:", "moveRepeatRangeEndForward:", "resetRepeatRange:",
            "moveRepeatRangeBackward:", "moveRepeatRangeForward:"})) {
        return ready && airPlayFree && repeatRange_.range.has_value();
    }
    return std::nullopt;
}

bool Document::validateUserInterfaceItem(const UserInterfaceItem& item) {
    auto app = Application::shared();
    auto key = app->keyWindow();
    bool ours = false;
    auto hooks = documentHooks();
    if (hooks.isMenuOfOursOpen && hooks.isMenuOfOursOpen()) ours = true;
    // The test for a key window matters: windowIfLoaded may give null, which would equal a missing
    // key window and make the document claim the menu.
    if (key) {
        for (const auto& controller : windowControllers()) {
            if (controller->windowIfLoaded() == key) ours = true;
        }
        if (key->className() == "InspectorWindow") ours = true;
    }
    if (!ours) return false;
    // The subtitle and playlist commands: no other validator decides their items.
    if (auto subtitle = validateSubtitleMenuItem(item)) return *subtitle;
    if (auto playlist = validatePlaylistMenuItem(item)) return *playlist;
    // Only a refusal is final here. A yes falls through, so "addBookmark:" on a ready film must
    // still pass the tool window test below.
    if (auto playback = validatePlaybackMenuItem(item)) {
        if (!*playback) return false;
    }
    if (auto media = validateMediaMenuItem(item)) return *media;
    if (auto format = validateRemoteFormatItem(item)) return *format;
    if (auto audio = validateAudioMenuItem(item)) return *audio;
    // Commands whose tool window does not exist in this build are disabled, never faked.
    static const std::map<std::string, std::string, std::less<>> toolWindows = {
        {"addBookmark:", "bookmarks"}, {"editBookmarks:", "bookmarks"}, {"seekToTime:", "seekTo"},
        {"addAudioEQPreset:", "addName"}, {"savePlaylistAs:", "addName"}, {"openURL:", "openURL"},
        {"openRemoteServer:", "serverBrowser"}};
    // Without the hook, each command in the table is disabled.
    if (auto it = toolWindows.find(item.action()); it != toolWindows.end()) {
        return hooks.hasToolWindow && hooks.hasToolWindow(it->second);
    }
    return platform::Document::validateUserInterfaceItem(item);
}

}  // namespace tavren
