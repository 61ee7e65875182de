#pragma once
// Remote-control buttons turned into player actions sent along the responder chain. On this platform the buttons
// come from the media keys pressed while one of the player's windows has the focus (VolumeUp = Plus, VolumeDown =
// Minus, Next = the repeating Right, Previous = the repeating Left, Play, Menu); with the focus elsewhere the desktop
// delivers media keys as media-control calls instead. Plus, Minus, Right and Left repeat while held: at the press,
// 0.5 s later, then every 0.01 s until the release.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/Object.h"

namespace tavren {

class AppleRemoteController : public platform::Object {
public:
    enum Button : int32_t {
        plus = 2,
        minus = 4,
        menu = 8,
        play = 16,
        right = 32,
        left = 64,
        menuHold = 512,
        playHold = 1024,
        rightRepeating = 2048,
        leftRepeating = 4096,
    };

    // The action a button sends, or empty for identifiers outside the table.
    static std::string actionOf(int32_t button);

    // A button pressed or released (main thread).
    void buttonEvent(int32_t button, bool pressed);

    void startListening() { listening_ = true; }
    void stopListening();
    bool isListening() const { return listening_; }
    bool isRepeating() const;

private:
    void send(int32_t button);
    void restartRepeat(double interval);
    void repeatElapsed(uint64_t generation, double interval);

    bool listening_ = false;
    std::optional<int32_t> repeatButtonID_;
    mutable std::mutex repeatLock_;
    uint64_t repeatGeneration_ = 0;  // the running repeat; 0 when none
    uint64_t nextGeneration_ = 1;
};

// What a media key of a focused window stands for (a remote button), or nothing.
enum class MediaKey { volumeUp, volumeDown, mute, play, pause, playPause, stop, next, previous, menu };
std::optional<int32_t> remoteButtonOf(MediaKey key);

}  // namespace tavren
