/*
 * Makes no sound: it keeps the texts, settings and a speaking flag behind one mutex so that tests
 * can inspect them. Starting a text raises the flag; stopSpeaking or finish lowers it and then
 * calls reportFinished with false or true.
 */
#include "platform/speech/fake/FakeSpeechSynthesizer.h"

namespace platform {

bool FakeSpeechSynthesizer::startSpeaking(const std::string& text) {
    // Done before the lock is taken, because both calls lock mutex_ themselves and a std::mutex
    // cannot be locked twice by one thread.
    if (isSpeaking()) stopSpeaking();
    std::lock_guard lock(mutex_);
    spoken_.push_back(text);
    speaking_ = true;
    return true;
}

void FakeSpeechSynthesizer::stopSpeaking() {
    bool was;
    {
        std::lock_guard lock(mutex_);
        was = speaking_;
        speaking_ = false;
        // Counts calls, also those made while nothing was speaking.
        ++stops_;
    }
    // Reported after the lock is released, so a delegate that calls isSpeaking from its callback
    // does not deadlock.
    if (was) reportFinished(false);
}

void FakeSpeechSynthesizer::finish() {
    {
        std::lock_guard lock(mutex_);
        if (!speaking_) return;
        speaking_ = false;
    }
    reportFinished(true);
}

bool FakeSpeechSynthesizer::isSpeaking() const {
    std::lock_guard lock(mutex_);
    return speaking_;
}
std::optional<std::string> FakeSpeechSynthesizer::voice() const {
    std::lock_guard lock(mutex_);
    return voice_;
}
void FakeSpeechSynthesizer::setVoice(const std::optional<std::string>& voice) {
    std::lock_guard lock(mutex_);
    voice_ = voice;
}
float FakeSpeechSynthesizer::volume() const {
    std::lock_guard lock(mutex_);
    return volume_;
}
void FakeSpeechSynthesizer::setVolume(float volume) {
    std::lock_guard lock(mutex_);
    volume_ = volume;
}
float FakeSpeechSynthesizer::rate() const {
    std::lock_guard lock(mutex_);
    return rate_;
}
void FakeSpeechSynthesizer::setRate(float rate) {
    std::lock_guard lock(mutex_);
    rate_ = rate;
}
std::vector<std::string> FakeSpeechSynthesizer::spoken() const {
    std::lock_guard lock(mutex_);
    return spoken_;
}
int FakeSpeechSynthesizer::stops() const {
    std::lock_guard lock(mutex_);
    return stops_;
}

}  // namespace platform
