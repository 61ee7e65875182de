#pragma once
// What the player and the document need of a subtitle speaker: an outlet of one subtitle track that reads its current
// subtitles aloud, with a voice, a rate in words per minute and a volume from 0 to 1. The speech layer implements it
// and installs its maker with setFactory; without a maker no speaker can be made (the document then offers no
// speech).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "application/media/PlayerOutlet.h"

namespace tavren {

class SubtitleSpeaker : public PlayerOutlet, public std::enable_shared_from_this<SubtitleSpeaker> {
public:
    // Stored under "Tavren_subtitleSpeechMode".
    enum class Mode : int64_t { queued = 0, autosync = 1, concurrent = 2 };

    virtual Mode mode() const = 0;
    // Switches to another mode (the speech mode setting changed), keeping the voice, rate and volume.
    virtual void setMode(Mode) {}
    // Empty: the system voice.
    virtual std::string voice() const = 0;
    virtual void setVoice(const std::string& voice) = 0;
    virtual float rate() const = 0;
    virtual void setRate(float wordsPerMinute) = 0;
    virtual float volume() const = 0;
    virtual void setVolume(float volume) = 0;
    // Muted, the speaker keeps its volume and speaks at none; the player's mute reaches it through the document.
    virtual bool isMuted() const { return false; }
    virtual void setMuted(bool) {}
    // Stops speaking and forgets the text last spoken.
    virtual void stop() = 0;

    std::shared_ptr<SubtitleSpeaker> asSubtitleSpeaker() override { return shared_from_this(); }

    using Factory = std::function<std::shared_ptr<SubtitleSpeaker>(Mode mode)>;
    // Thread-safe. None removes the maker.
    static void setFactory(Factory factory);
    static bool hasFactory();
    // A new speaker of the mode, or none without a maker.
    static std::shared_ptr<SubtitleSpeaker> make(Mode mode);
};

}  // namespace tavren
