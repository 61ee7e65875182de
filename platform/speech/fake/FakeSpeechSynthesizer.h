#pragma once
// The synthesizer tests use in place of espeak-ng (kept out of the product's libraries).
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/speech/SpeechSynthesizer.h"

namespace platform {

// A synthesizer that speaks nothing: it records what it was asked and finishes when told (tests).
class FakeSpeechSynthesizer : public SpeechSynthesizer {
public:
    bool startSpeaking(const std::string& text) override;
    void stopSpeaking() override;
    bool isSpeaking() const override;
    std::optional<std::string> voice() const override;
    void setVoice(const std::optional<std::string>& voice) override;
    float volume() const override;
    void setVolume(float volume) override;
    float rate() const override;
    void setRate(float rate) override;

    // Ends the current text as if it had been spoken to its end (the delegate hears true).
    void finish();
    std::vector<std::string> spoken() const;  // every text started, in order
    int stops() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> spoken_;
    bool speaking_ = false;
    int stops_ = 0;
    std::optional<std::string> voice_;
    float volume_ = 1;
    float rate_ = 175;
};

}  // namespace platform
