#pragma once
// The application shell's view of the player documents, over the document controller: open requests go to
// DocumentController::openMediaURLs, quit saves every document's play time and playlist and its restorable state,
// and the media-control commands reach the document of the given player window.
#include <memory>
#include <string>
#include <vector>

#include "application/shell/ShellDocuments.h"
#include "platform/foundation/URL.h"

namespace tavren {

class DocumentController;
class Document;

class DocumentShell : public ShellDocuments {
public:
    explicit DocumentShell(std::shared_ptr<DocumentController> controller);

    const std::shared_ptr<DocumentController>& controller() const { return controller_; }

    // At launch, before the open requests: the unused files of "InetURLs" are removed on a background queue, and the
    // documents of the last run are restored.
    void restoreAtLaunch();
    void openUntitledDocument() override;

    bool isPlayerWindow(const platform::Window& window) const override;
    size_t documentCount() const override;
    bool hasMedia(const platform::Window& playerWindow) const override;
    void hideControlsAfter(const platform::Window& playerWindow, double seconds) override;
    std::shared_ptr<platform::TableView> playlistTableView(const platform::Window& window) const override;
    void keepControlsShown(const platform::Window& playerWindow) override;
    void modifierFlagsChanged() override;
    void openURLs(const std::vector<std::string>& urls) override;
    void addToPlaylist(const std::vector<std::string>& urls) override;
    // Subtitle files (or archives) handed over alone: joined to the playing film, or an alert without one; false
    // when the URLs are no such thing (they open as usual).
    bool addHandedOverSubtitles(const std::vector<platform::URL>& urls);
    void savePlayStatesForQuit() override;
    bool isAnyDocumentPlaying() const override;
    bool isAnyAirPlaySessionLive() const override;
    std::vector<OpenPlaylist> openPlaylists() const override;
    std::shared_ptr<std::mutex> playlistSaveLock(const std::string& url) const override;
    void playlistWasRenamed(const std::string& url, const std::string& name) override;
    std::vector<std::string> documentPlaylistURLs() const override;
    void openSavedPlaylist(const std::string& url) override;
    // The current document's playback, window and playlist for the dock menu, whose items it validates.
    std::optional<DockState> dockState() const override;
    void validateDockMenu(platform::Menu& menu) override;
    void clearRecentDocuments() override;
    void removeAirPlaySessionsFolder() override;
    void migrateMediaStatesIfNeeded() override;
    std::optional<NowPlaying> nowPlaying(const platform::Window& playerWindow) const override;
    std::vector<std::shared_ptr<platform::Window>> documentWindows() const override;
    bool isReadyToPlay(const platform::Window& playerWindow) const override;
    void skip(const platform::Window& playerWindow, double seconds) override;
    void seekTo(const platform::Window& playerWindow, double seconds) override;
    void setVolume(const platform::Window& playerWindow, double volume) override;
    void setPlaying(const platform::Window& playerWindow, bool playing) override;
    void performDocumentAction(const platform::Window& playerWindow, const std::string& action) override;

private:
    std::shared_ptr<Document> documentOf(const platform::Window& window) const;
    std::string coverFile(const Document& document, const std::string& itemID) const;

    std::shared_ptr<DocumentController> controller_;
};

}  // namespace tavren
