#pragma once
// The desktop's media controls: the player published on the session bus as an MPRIS2 media player
// ("org.mpris.MediaPlayer2.tavren" at /org/mpris/MediaPlayer2). The desktop's play/pause/next buttons, media keys
// that reach no window, and tools such as playerctl call its methods; the player tells it what is playing.
//
// No Qt type appears here. Calls arrive on the thread that runs the Qt event loop (the main thread in the player).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

struct NowPlayingInfo {
    enum class Status { stopped, playing, paused };
    Status status = Status::stopped;
    // What plays after the current item: nothing more, the same item again, or the playlist from its start.
    enum class Loop { none, track, playlist };
    Loop loop = Loop::none;
    bool shuffle = false;
    std::string trackId;  // a D-Bus object path naming the item; empty when nothing is open
    std::string title;
    std::string artist;
    std::string album;
    std::string artURL;   // file:// URL of the cover, or empty
    std::string url;      // the item's own address (file:// for a file), or empty
    int64_t lengthUs = 0;  // 0 when unknown
    int64_t positionUs = 0;
    double rate = 1.0;
    double volume = 1.0;   // 0 … 1
    bool canGoNext = false;
    bool canGoPrevious = false;
    bool canSeek = false;
};

// One command as the desktop sent it: the method called and who called it, as far as the bus tells (a remote of
// another device relayed by a program of this computer is known by that program's name).
struct RemoteCommandEvent {
    std::string command;        // the method: "Play", "Pause", "PlayPause", "Stop", "Next", "Previous", "Seek", …
    std::string sender;         // the caller's unique bus name (":1.42"); empty when unknown
    int64_t senderPID = 0;      // 0 when unknown
    std::string senderProgram;  // the name the caller's process runs under; empty when unknown
    // "RemoteCommandEvent command=Play sender=:1.42 pid=4242 program=playerctl" (unknown parts left out).
    std::string description() const;
};

// What the calls ask of the player. Seek gives an offset in microseconds from the current position; setPosition
// is called only for the current track and a position inside 0 … length.
class MediaControlsHandler {
public:
    virtual ~MediaControlsHandler() = default;
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void togglePlayPause() = 0;
    virtual void stop() = 0;
    virtual void next() = 0;
    virtual void previous() = 0;
    virtual void seek(int64_t offsetUs) = 0;
    virtual void setPosition(int64_t positionUs) = 0;
    virtual void setVolume(double volume) = 0;
    // The desktop asks for another loop status or shuffle (LoopStatus and Shuffle set on the bus).
    virtual void setLoop(NowPlayingInfo::Loop loop) {}
    virtual void setShuffle(bool on) {}
    virtual void openURI(const std::string& uri) = 0;
    virtual void raise() = 0;
    virtual void quit() = 0;

    // The command being handled: set for the length of each call above that a bus method makes, else null.
    const RemoteCommandEvent* currentCommandEvent() const { return currentCommandEvent_; }
    void setCurrentCommandEvent(const RemoteCommandEvent* event) { currentCommandEvent_ = event; }

private:
    const RemoteCommandEvent* currentCommandEvent_ = nullptr;
};

// Adds two microsecond figures without overflow (the sum is clamped to the 64-bit range).
int64_t saturatingAdd(int64_t a, int64_t b);

class MediaControls {
public:
    static constexpr const char* kServiceName = "org.mpris.MediaPlayer2.tavren";
    static constexpr const char* kObjectPath = "/org/mpris/MediaPlayer2";

    // Publishes the player on the session bus; nothing when there is no Qt application, no session bus, or the
    // names cannot be had. The handler is held weakly. The MIME types are those the player says it opens.
    static std::unique_ptr<MediaControls> start(std::shared_ptr<MediaControlsHandler> handler,
                                                const std::string& identity = "Tavren",
                                                const std::string& desktopEntry = "com.tavren.Tavren",
                                                const std::vector<std::string>& mimeTypes = {});
    ~MediaControls();

    // The bus name that was taken.
    std::string serviceName() const;
    // New information: the properties that changed are announced.
    void update(const NowPlayingInfo& info);
    NowPlayingInfo info() const;
    // The position jumped (a seek): announces Seeked with the new position.
    void seeked(int64_t positionUs);

    struct Impl;

private:
    explicit MediaControls(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform
