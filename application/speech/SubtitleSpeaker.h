#pragma once
// Reads the current subtitles of one subtitle track aloud. The document makes a speaker for a track whose speech is
// on and adds it as an outlet of that track; the player then tells it when the subtitles at the playback time change,
// when a seek starts and when the track goes. The speaker joins the current subtitles' text into one line, drops
// repeats (ignoring case) and hands it to the implementation of its mode:
// - queued: texts are spoken one after another, none dropped;
// - autosync: a text arriving while one is spoken holds the video (the renderer is suspended) until that speech
//   ends, then the newest text is spoken while the video goes on;
// - concurrent: every text gets its own synthesizer, voices overlap.
// Synthesizers come from platform::SpeechSynthesizer::make() (espeak-ng in the product, fakes in tests).
//
// Threads: the player's calls and the synthesizers' end reports come on different threads; every implementation
// guards its state (the autosync pending text included) with its own lock, and calls its synthesizers outside it.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "application/media/PlayerOutlet.h"
#include "application/media/SubtitleSpeaker.h"
#include "platform/foundation/IndexSet.h"
#include "platform/speech/SpeechSynthesizer.h"

namespace tavren {

class Player;
class PlayerRenderer;

class SpeechSubtitleSpeaker final : public SubtitleSpeaker {
public:
    // The renderer suspension reason of autosync.
    static constexpr const char* autosyncReason = "subtitleSpeechAutosync";

    class Impl {
    public:
        virtual ~Impl() = default;
        virtual Mode mode() const = 0;
        virtual std::optional<std::string> voice() const = 0;
        virtual void setVoice(const std::optional<std::string>& voice) = 0;
        virtual float volume() const = 0;
        virtual void setVolume(float volume) = 0;
        virtual float rate() const = 0;
        virtual void setRate(float rate) = 0;
        virtual std::shared_ptr<Player> player() const = 0;
        virtual void setPlayer(std::shared_ptr<Player> player) = 0;
        virtual void speak(const std::string& text) = 0;
        virtual void stop() = 0;
        // Where the video renderer is found (autosync): the player's by default.
        using RendererProvider = std::function<std::shared_ptr<PlayerRenderer>(const std::shared_ptr<Player>&)>;
        virtual void setRendererProvider(RendererProvider) {}
    };
    static std::shared_ptr<Impl> makeImpl(Mode mode);

    static std::shared_ptr<SpeechSubtitleSpeaker> make(Mode mode);
    ~SpeechSubtitleSpeaker() override;

    Mode mode() const override;
    // Switches the implementation, carrying over player, voice, volume (0 when muted) and rate.
    void setMode(Mode mode) override;
    std::shared_ptr<Impl> impl() const;
    float volume() const override;
    void setVolume(float volume) override;
    // The voice (empty: the system voice) and the rate in words per minute of the implementation.
    std::string voice() const override;
    void setVoice(const std::string& voice) override;
    float rate() const override;
    void setRate(float wordsPerMinute) override;
    // The voice speaks at the volume, or at 0 while muted.
    bool isMuted() const;
    void setMuted(bool muted);
    // Where autosync finds the video renderer to hold (the player's renderer unless set); kept across mode switches.
    void setRendererProvider(Impl::RendererProvider provider);
    // The text last handed to the implementation.
    std::string string() const;

    // Speaks the text of the subtitles at those positions of the track.
    void speak(const std::shared_ptr<Track>& track, const std::set<int>& indexes);
    void stop() override;
    // The text the subtitles at those positions read as: their texts joined by ", ", line breaks made ", ".
    static std::string textOf(const std::shared_ptr<Track>& track, const std::set<int>& indexes);

    // PlayerOutlet
    void playerDidRemoveTrack(Player& player, const std::shared_ptr<Track>& track) override;
    void playerSubtitlesDidChange(Player& player, const std::set<int>& indexes, bool changed,
                                  const std::shared_ptr<Track>& track, double time) override;
    // The player that calls the speaker becomes its implementation's (autosync holds that player's picture).
    void playerWillSeek(Player& player) override;
    void playerDidSeek(Player&) override {}

private:
    explicit SpeechSubtitleSpeaker(std::shared_ptr<Impl> impl);
    void adoptPlayer(Player& player);

    mutable std::mutex mutex_;
    std::shared_ptr<Impl> impl_;
    float volume_ = 1;
    bool isMuted_ = false;
    std::string string_;
    Impl::RendererProvider rendererProvider_;
};

}  // namespace tavren
