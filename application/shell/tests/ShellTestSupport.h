/*
 * Plays the document layer for shell tests: a test sets the public fields, hands the object to the
 * code under test and reads back what happened. Queries answer straight from those fields, while
 * most commands append a line of text to one shared log, in call order, which take() hands over
 * and empties. The transport commands also change the stored playback state, so a later
 * nowPlaying() shows their effect.
 */
#pragma once
// A scripted document layer for the shell's tests.
#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "application/shell/ShellDocuments.h"
#include "platform/appkit/Window.h"

namespace shelltests {

class FakeDocuments : public tavren::ShellDocuments {
public:
    // Windows are identified by address alone and never dereferenced here; these sets and the map
    // below do not keep a window alive.
    std::set<const platform::Window*> playerWindows;
    std::set<const platform::Window*> withMedia;
    size_t documents = 0;
    std::vector<std::string> calls;
    std::map<const platform::Window*, NowPlaying> playing;

    bool isPlayerWindow(const platform::Window& w) const override { return playerWindows.count(&w) > 0; }
    size_t documentCount() const override { return documents; }
    bool anyPlaying = false;
    bool airPlayLive = false;
    bool isAnyDocumentPlaying() const override { return anyPlaying; }
    bool isAnyAirPlaySessionLive() const override { return airPlayLive; }
    bool hasMedia(const platform::Window& w) const override { return withMedia.count(&w) > 0; }
    void hideControlsAfter(const platform::Window& w, double seconds) override {
        // std::to_string prints a double with six decimals, so 2.5 seconds is logged as "hide
        // 2.500000"; expected texts must match that form. The skip, seek and volume entries follow
        // the same rule.
        calls.push_back("hide " + std::to_string(seconds));
    }
    void openURLs(const std::vector<std::string>& urls) override {
        for (auto& u : urls) calls.push_back("open " + u);
    }
    size_t untitledOpened = 0;
    void openUntitledDocument() override {
        // Leaves no entry in the log: tests read this counter instead, and documentCount() rises
        // along with it.
        ++untitledOpened;
        ++documents;
    }
    void savePlayStatesForQuit() override { calls.push_back("save"); }
    void migrateMediaStatesIfNeeded() override { calls.push_back("migrate"); }
    void openSavedPlaylist(const std::string& url) override { calls.push_back("open saved " + url); }
    std::optional<DockState> dock;
    std::optional<DockState> dockState() const override { return dock; }
    void validateDockMenu(platform::Menu&) override { calls.push_back("validate dock"); }
    std::vector<std::string> playlistURLs;
    std::vector<std::string> documentPlaylistURLs() const override { return playlistURLs; }
    void clearRecentDocuments() override { calls.push_back("clear recent"); }
    std::vector<OpenPlaylist> openPlaylistsList;
    std::vector<OpenPlaylist> openPlaylists() const override { return openPlaylistsList; }
    // The documents' windows in order, and those whose media is ready to play (empty: the ones with media).
    std::vector<std::shared_ptr<platform::Window>> windowsInOrder;
    std::set<const platform::Window*> ready;
    std::vector<std::shared_ptr<platform::Window>> documentWindows() const override { return windowsInOrder; }
    bool isReadyToPlay(const platform::Window& w) const override {
        // Adding one window to the ready set makes the set decide for all windows, so others that
        // have media stop counting as ready.
        return ready.empty() ? hasMedia(w) : ready.count(&w) > 0;
    }
    std::optional<NowPlaying> nowPlaying(const platform::Window& w) const override {
        auto it = playing.find(&w);
        if (it == playing.end()) return std::nullopt;
        return it->second;
    }
    void skip(const platform::Window& w, double seconds) override {
        calls.push_back("skip " + std::to_string(seconds));
        // Indexing creates an entry for a window that had none, after which nowPlaying() returns a
        // value for it. With position 5 and duration 60, a skip of -10 stops at 0 and a skip of
        // 100 stops at 60.
        auto& p = playing[&w];
        p.position = std::clamp(p.position + seconds, 0.0, p.duration);
    }
    void seekTo(const platform::Window& w, double seconds) override {
        calls.push_back("seek " + std::to_string(seconds));
        // Stored as given, without the clamp that skip() applies.
        playing[&w].position = seconds;
    }
    void setVolume(const platform::Window& w, double volume) override {
        calls.push_back("volume " + std::to_string(volume));
        playing[&w].volume = volume;
    }
    void setPlaying(const platform::Window& w, bool on) override {
        calls.push_back(on ? "play" : "pause");
        playing[&w].playing = on;
    }
    // The document's own actions: toggling play flips the state, as the document would.
    void performDocumentAction(const platform::Window& w, const std::string& action) override {
        calls.push_back(action);
        // The count check keeps an unknown window from gaining an entry here; its action is still
        // logged.
        if (action == "togglePlay:" && playing.count(&w)) playing[&w].playing = !playing[&w].playing;
    }
    std::vector<std::string> take() {
        // A moved-from vector has unspecified contents, so the explicit clear guarantees that the
        // next batch starts empty.
        auto out = std::move(calls);
        calls.clear();
        return out;
    }
};

}  // namespace shelltests
