#pragma once
// The application's delegate: after launch it opens what the command line and later launches ask for and publishes
// Now Playing; at quit it has the documents save their play states, stops Now Playing, removes the "Temp" folder,
// clears the "InetURLs" folder when the settings ask for it, saves the settings and removes the AirPlay sessions
// folder last.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/appkit/Application.h"

namespace tavren {

class Application;
class AppleRemoteController;
class NowPlaying;
struct RemoteURL;
enum class MediaKey;

class AppDelegate : public platform::ApplicationDelegate, public std::enable_shared_from_this<AppDelegate> {
public:
    explicit AppDelegate(std::weak_ptr<Application> application);
    ~AppDelegate() override;

    void applicationDidFinishLaunching(platform::Application&) override;
    void applicationWillTerminate(platform::Application&) override;
    void openURLs(platform::Application&, const std::vector<std::string>& urls) override;
    bool applicationShouldTerminateAfterLastWindowClosed(platform::Application&) override;
    // A new dock menu: a new-player item, and for a current player document its playback, full-screen, mute,
    // shuffle, repeat and playlist items. (This platform has no dock to show it; the desktop's media controls serve.)
    std::shared_ptr<platform::Menu> applicationDockMenu(platform::Application&) override;
    // The remote adapter, when there is one, listens while the application is active.
    void applicationDidBecomeActive(platform::Application&) override;
    void applicationDidResignActive(platform::Application&) override;

    // A media key of a focused window: the remote button it stands for is pressed or released. False when the key
    // stands for no button or the remote is not listening (the key then takes the ordinary road).
    bool handleMediaKey(MediaKey key, bool pressed);
    // The remote adapter: present only while "Tavren_supportsAppleRemote" is on (followed from launch on).
    const std::shared_ptr<AppleRemoteController>& remoteController() const { return remote_; }

    // Files asked for by the desktop or another launch (absolute paths). A file of "InetURLs" stands for the web
    // address stored in it, alone or among others. One file opens at once; several are gathered for 0.2 s with the
    // requests that follow and opened together.
    void openFiles(const std::vector<std::string>& paths);
    // A URL asked for: the player's own schemes need the remote-sources layer (nothing happens without it); any
    // other URL opens as media.
    void openURL(const std::string& url);
    // Acts on an address of the player's own schemes (open, add to the playlist, play, seek).
    void openRemoteURL(const RemoteURL& remote);
    // Whether a path lies inside the "InetURLs" folder, component by component after normalising.
    static bool isInetURLFile(const std::string& path);
    // The URL a file handed over opens: the address kept in a file of the recent addresses, else the file's own URL.
    static std::string urlOfOpenedFile(const std::string& path);

    // Whether a launch that opens and restores nothing shows an empty player (the program's launch does; an
    // application made for a test starts without one unless asked).
    void setOpensUntitledDocumentAtLaunch(bool on) { opensUntitledDocumentAtLaunch_ = on; }
    // Open requests that arrive on any thread (another launch's hand-over): they are opened on the main queue.
    void receiveOpenRequests(std::vector<std::string> arguments);
    // Open requests kept while there is no one to open them (no documents yet, or before launch finished).
    std::vector<std::string> pendingOpenRequests() const;

    const std::shared_ptr<NowPlaying>& nowPlaying() const { return nowPlaying_; }

    // Deletes the files of "Untitled" that no open document uses as its playlist (hidden files stay). The documents'
    // playlist files are read here, on the main thread; the folder is swept on a background queue. The completion,
    // if any, runs on the main queue afterwards.
    void sweepUntitledPlaylists(std::function<void()> completion = nullptr);
    // The documents of the last run were restored: the untitled playlists none of them uses are swept (whatever the
    // setting that keeps windows at quit says).
    void applicationDidFinishRestoringWindows() { sweepUntitledPlaylists(); }

    // A command-line argument as an open request: a URL stays as it is; a file path is made absolute against the
    // working folder of the process that received it.
    static std::string openRequestOf(const std::string& argument, const std::string& workingFolder);

    // An address as it may be written to the log: a file's path; else the scheme, host, port and path, without the
    // user name, password, query and fragment that may carry secrets.
    static std::string addressForLog(const std::string& text);

private:
    // Follows "Tavren_supportsAppleRemote" (once, at launch, with a first reading at once).
    void observeRemoteSetting();
    // On: an adapter made and listening (when there is none); off: the adapter stops listening and goes.
    void ud_supportsAppleRemoteDidChange();
    bool observingRemoteSetting_ = false;
    // Opens an empty player when the document layer holds no document.
    void openUntitledDocumentIfNone();
    bool opensUntitledDocumentAtLaunch_ = false;

    void open(const std::vector<std::string>& urls);

    std::weak_ptr<Application> application_;
    std::shared_ptr<NowPlaying> nowPlaying_;
    std::shared_ptr<AppleRemoteController> remote_;
    mutable std::mutex mutex_;
    std::vector<std::string> pending_;
    bool launched_ = false;
    std::vector<std::string> openingFiles_;  // a batch of files waiting for its check
    size_t openingCount_ = 0;
};

}  // namespace tavren
