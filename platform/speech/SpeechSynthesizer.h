#pragma once
// Speech synthesis: a synthesizer speaks one text at a time, with a voice, a rate in words per minute and a volume,
// and tells its delegate when it has finished (true) or was stopped (false).
//
// The product's synthesizers are backed by espeak-ng, which is not re-entrant: every synthesizer hands its texts to
// one process-wide synthesis thread, which renders them as samples (espeak-ng's synchronous mode); each speaking
// synthesizer plays its samples through an output stream of its own (platform/coreaudio), so several synthesizers
// speak at once. Volume is applied as the samples are played, so a change is heard at once. The delegate is called
// on a thread of the synthesizer's, never on the audio render thread.
//
// Tests install a factory (setFactory) that makes fakes (platform/speech/fake), or give the espeak-ng synthesizer the
// capture device.
#include <functional>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class AudioHardware;
class SpeechSynthesizer;

class SpeechSynthesizerDelegate {
public:
    virtual ~SpeechSynthesizerDelegate() = default;
    virtual void synthesizerDidFinishSpeaking(SpeechSynthesizer& synthesizer, bool finishedSpeaking) = 0;
};

class SpeechSynthesizer : public std::enable_shared_from_this<SpeechSynthesizer> {
public:
    virtual ~SpeechSynthesizer() = default;

    // A synthesizer from the installed factory; the espeak-ng one when none is installed.
    static std::shared_ptr<SpeechSynthesizer> make();
    using Factory = std::function<std::shared_ptr<SpeechSynthesizer>()>;
    static void setFactory(Factory factory);
    static bool hasFactory();

    // The voices espeak-ng offers (their names), and the one used when none is chosen.
    static std::vector<std::string> availableVoices();
    // The same voices with what a chooser shows: the identifier a synthesizer is given (the name), the name, and the
    // voice's first language as a locale identifier ("en-us"; empty when the voice names none).
    struct VoiceInfo {
        std::string identifier;
        std::string name;
        std::string language;
        friend bool operator==(const VoiceInfo&, const VoiceInfo&) = default;
    };
    static std::vector<VoiceInfo> availableVoiceInfos();
    static std::string defaultVoice();

    // Starts speaking (a text being spoken is stopped first, reported as not finished); false when it cannot.
    virtual bool startSpeaking(const std::string& text) = 0;
    // Stops at once; the delegate hears false.
    virtual void stopSpeaking() = 0;
    virtual bool isSpeaking() const = 0;

    virtual std::optional<std::string> voice() const = 0;
    virtual void setVoice(const std::optional<std::string>& voice) = 0;
    // 0...1.
    virtual float volume() const = 0;
    virtual void setVolume(float volume) = 0;
    // Words per minute.
    virtual float rate() const = 0;
    virtual void setRate(float rate) = 0;

    void setDelegate(std::weak_ptr<SpeechSynthesizerDelegate> delegate);
    std::shared_ptr<SpeechSynthesizerDelegate> delegate() const;

protected:
    void reportFinished(bool finishedSpeaking);

private:
    // Tests reach useESpeakLibrary through SpeechTestAccess (platform/speech/tests/support).
    friend class SpeechTestAccess;
    // The library to open instead, before speech is first used in the process (empty: espeak-ng's own).
    static void useESpeakLibrary(const std::string& soname);

    mutable std::mutex delegateMutex_;
    std::weak_ptr<SpeechSynthesizerDelegate> delegate_;
};

// espeak-ng through the given hardware (null: AudioHardware::shared()).
std::shared_ptr<SpeechSynthesizer> makeESpeakSynthesizer(std::shared_ptr<AudioHardware> hardware = nullptr);
// The sample rate of espeak-ng's output (once the engine started; 22050 for its voices).
int espeakSampleRate();
// espeak-ng is opened when speech is first used: why it cannot be (the library is missing or unusable), or none. When
// it cannot, synthesizers refuse to speak (startSpeaking is false) and there are no voices.
std::optional<std::string> espeakLibraryError();

}  // namespace platform
