#pragma once
// Now Playing: what the document that counts as now playing plays (the main player window's when its media is
// ready, else the first ready document's, else the main window's, else the first document's), published as the
// desktop's media controls, and the desktop's commands (play, pause, next, seek, raise, quit, open) sent back to that
// document. The commands always act, whatever the remote-control setting says; one relayed from an AirPlay device
// (its event names "AirPlay") is also kept in the AirPlay diagnostics.
#include <memory>
#include <optional>

#include "application/shell/ShellDocuments.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/system/MediaControls.h"

namespace tavren {

class Application;

class NowPlaying : public platform::MediaControlsHandler, public std::enable_shared_from_this<NowPlaying> {
public:
    explicit NowPlaying(std::weak_ptr<Application> application);
    ~NowPlaying() override;

    // Publishes the player on the session bus and follows the main player window; false without a bus.
    bool start();
    void end();
    bool isStarted() const { return controls_ != nullptr; }
    // Reads the main player window's document again and announces what changed (the documents call it on every
    // change of their player's state, item or volume). A position jump is announced as a seek, and so is every
    // finished seek of a player, however short.
    void update() { update(false); }

    // The desktop's commands.
    void play() override;
    void pause() override;
    void togglePlayPause() override;
    void stop() override {}  // the player has no stopped state to go to: pausing is what the desktop gets
    void next() override;
    void previous() override;
    void seek(int64_t offsetUs) override;
    void setPosition(int64_t positionUs) override;
    void setVolume(double volume) override;
    // The playlist's repeat mode and shuffle of the document now playing, set from the desktop.
    void setLoop(platform::NowPlayingInfo::Loop loop) override;
    void setShuffle(bool on) override;
    void openURI(const std::string& uri) override;
    void raise() override;
    void quit() override;

    // The desktop's form of a document's state.
    static platform::NowPlayingInfo infoOf(const std::optional<ShellDocuments::NowPlaying>& playing);
    static std::vector<std::string> openedMimeTypes();

private:
    // With `seeked`, the new position is announced as a seek however far it moved (a player finished a seek).
    void update(bool seeked);
    // Play, pause, toggle, next, previous, skip and position, once the document they act on is found.
    void logCommandFromAirPlay() const;
    std::shared_ptr<ShellDocuments> documents() const;
    std::shared_ptr<platform::Window> window() const;

    std::weak_ptr<Application> application_;
    std::unique_ptr<platform::MediaControls> controls_;
    platform::NotificationToken observer_;
    platform::NotificationToken seekObserver_;
    std::optional<ShellDocuments::NowPlaying> last_;
};

}  // namespace tavren
