/*
 * Turns the subtitle changes a player reports into speech. The speaker at the end joins the texts
 * of the showing subtitles, drops a repeat of the last text and passes the rest to the
 * implementation of its mode; the synthesizer's end report then decides what is spoken next. The
 * speaker's lock guards the last text, the wanted volume, the mute flag and the current
 * implementation, while each implementation has a lock of its own. Where both are needed the
 * speaker's is taken first, so an implementation must not call back into the speaker while holding
 * its own.
 */
#include "application/speech/SubtitleSpeaker.h"

#include <algorithm>

#include "application/media/PlayerRenderer.h"
#include "application/media/Track.h"
#include "application/player/Player.h"
#include "application/subtitles/model/Subtitle.h"
#include "platform/foundation/StringCompare.h"
#include "platform/foundation/StringEncoding.h"

namespace tavren {

using platform::SpeechSynthesizer;
using platform::SpeechSynthesizerDelegate;

namespace {

// What the modes with one synthesizer share: voice, volume and rate are the synthesizer's own; the player is kept
// under the mode's lock, which also guards the mode's own state.
template <class Mutex>
class OneSynthesizerSpeaker : public SpeechSubtitleSpeaker::Impl, public SpeechSynthesizerDelegate {
public:
    OneSynthesizerSpeaker() : synthesizer_(SpeechSynthesizer::make()) {}
    std::optional<std::string> voice() const override { return synthesizer_->voice(); }
    void setVoice(const std::optional<std::string>& v) override { synthesizer_->setVoice(v); }
    float volume() const override { return synthesizer_->volume(); }
    void setVolume(float v) override { synthesizer_->setVolume(v); }
    float rate() const override { return synthesizer_->rate(); }
    void setRate(float r) override { synthesizer_->setRate(r); }
    std::shared_ptr<Player> player() const override {
        std::lock_guard lock(mutex_);
        // Gives null once the player is gone, so callers must check the result.
        return player_.lock();
    }
    void setPlayer(std::shared_ptr<Player> p) override {
        std::lock_guard lock(mutex_);
        player_ = std::move(p);
    }
    const std::shared_ptr<SpeechSynthesizer>& synthesizer() const { return synthesizer_; }

protected:
    // Made in the constructor and not replaced by the classes here, which is why it is used
    // without the lock.
    std::shared_ptr<SpeechSynthesizer> synthesizer_;
    mutable Mutex mutex_;
    std::weak_ptr<Player> player_;  // the player holds the speaker: never the other way round
};

// The front of the list is the text being spoken and stays there until its end report; the rest
// wait behind it. An empty list therefore means nothing is running, and speak has to start the
// synthesizer itself. With "one" then "two": "one" finds the list empty and starts, "two" is only
// added, and the end of "one" removes it and starts "two".
class Queued final : public OneSynthesizerSpeaker<std::recursive_mutex>, public std::enable_shared_from_this<Queued> {
public:
    SpeechSubtitleSpeaker::Mode mode() const override { return SpeechSubtitleSpeaker::Mode::queued; }
    void speak(const std::string& text) override {
        if (text.empty()) return;
        bool wasEmpty;
        {
            std::lock_guard lock(mutex_);
            // Must be read before the push and under the same lock, or two callers could both see
            // an empty list and both start.
            wasEmpty = strings_.empty();
            strings_.push_back(text);
        }
        if (wasEmpty) synthesizer_->startSpeaking(text);
    }
    void stop() override {
        {
            std::lock_guard lock(mutex_);
            // Cleared before the synthesizer is stopped, so that an end report caused by the stop
            // finds no next text to start.
            strings_.clear();
        }
        synthesizer_->stopSpeaking();
    }
    void synthesizerDidFinishSpeaking(SpeechSynthesizer&, bool finished) override {
        std::optional<std::string> next;
        {
            std::lock_guard lock(mutex_);
            // The list may already be empty here, since stop clears it before the report of the
            // stopped speech comes.
            if (!strings_.empty()) strings_.erase(strings_.begin());
            // Copied out so that the synthesizer can be started after the lock is released; the
            // text stays at the front while it is spoken.
            if (!strings_.empty()) next = strings_.front();
        }
        if (finished && next) synthesizer_->startSpeaking(*next);
    }
private:
    std::vector<std::string> strings_;
};

// Holds at most one waiting text. An idle synthesizer speaks at once and leaves the video alone; a
// busy one makes speak store the text and suspend the renderer, and the end report speaks the
// stored text and resumes.
class Autosync final : public OneSynthesizerSpeaker<std::mutex>, public std::enable_shared_from_this<Autosync> {
public:
    SpeechSubtitleSpeaker::Mode mode() const override { return SpeechSubtitleSpeaker::Mode::autosync; }
    void setRendererProvider(RendererProvider provider) override {
        std::lock_guard lock(mutex_);
        provider_ = std::move(provider);
    }
    void speak(const std::string& text) override {
        if (text.empty()) return;
        if (!synthesizer_->isSpeaking()) {
            synthesizer_->startSpeaking(text);
            return;
        }
        std::shared_ptr<PlayerRenderer> renderer;
        {
            // The pending text is read by the end-of-speech report on the synthesizer's thread.
            std::lock_guard lock(mutex_);
            // Overwrites a text still waiting: if "second" and "third" both arrive during "first",
            // only "third" is spoken after it.
            string_ = text;
            renderer = rendererLocked();
        }
        // Called after the lock is released, so the renderer's own work does not run under it.
        if (renderer) renderer->suspend(SpeechSubtitleSpeaker::autosyncReason);
    }
    void stop() override {
        synthesizer_->stopSpeaking();
        std::shared_ptr<PlayerRenderer> renderer;
        {
            std::lock_guard lock(mutex_);
            renderer = rendererLocked();
        }
        // Sent whether or not a text was being held. It names autosync's reason, the same one
        // speak suspends with.
        if (renderer) renderer->resume(std::string(SpeechSubtitleSpeaker::autosyncReason));
    }
    void synthesizerDidFinishSpeaking(SpeechSynthesizer&, bool finished) override {
        std::shared_ptr<PlayerRenderer> renderer;
        std::string pending;
        {
            std::lock_guard lock(mutex_);
            renderer = rendererLocked();
            if (!renderer || !finished || !renderer->isSuspended()) return;
            pending = std::move(string_);
            // A moved-from string has no promised content, so it is cleared to keep a later report
            // from speaking the same text again.
            string_.clear();
        }
        // The waiting speech starts before the video is resumed, so the picture moves on with its
        // text already being spoken.
        if (!pending.empty()) synthesizer_->startSpeaking(pending);
        renderer->resume(std::string(SpeechSubtitleSpeaker::autosyncReason));
    }
private:
    // The caller must hold mutex_, which is not recursive here: calling player() instead of
    // reading player_ would lock it twice. The provider runs under this lock too, so it must not
    // call back into this object. Without a live player the result is null even if a provider is
    // set, and a set provider replaces the player's own renderer altogether.
    std::shared_ptr<PlayerRenderer> rendererLocked() const {
        auto player = player_.lock();
        if (!player) return nullptr;
        return provider_ ? provider_(player) : player->renderer();
    }

    std::string string_;
    RendererProvider provider_;
};

// Synthesizers exist only while they speak, so voice, volume and rate are kept here as well: a new
// synthesizer is given the kept values, and each setter also passes its value to those already
// running.
class Concurrent final : public SpeechSubtitleSpeaker::Impl,
                         public SpeechSynthesizerDelegate,
                         public std::enable_shared_from_this<Concurrent> {
public:
    SpeechSubtitleSpeaker::Mode mode() const override { return SpeechSubtitleSpeaker::Mode::concurrent; }
    std::optional<std::string> voice() const override {
        std::lock_guard lock(mutex_);
        return voice_;
    }
    void setVoice(const std::optional<std::string>& v) override {
        std::lock_guard lock(mutex_);
        voice_ = v;
        for (auto& s : synthesizers_) s->setVoice(v);
    }
    float volume() const override {
        std::lock_guard lock(mutex_);
        return volume_;
    }
    void setVolume(float v) override {
        std::lock_guard lock(mutex_);
        volume_ = v;
        for (auto& s : synthesizers_) s->setVolume(v);
    }
    float rate() const override {
        std::lock_guard lock(mutex_);
        return rate_;
    }
    void setRate(float r) override {
        std::lock_guard lock(mutex_);
        rate_ = r;
        for (auto& s : synthesizers_) s->setRate(r);
    }
    std::shared_ptr<Player> player() const override {
        std::lock_guard lock(mutex_);
        return player_.lock();
    }
    void setPlayer(std::shared_ptr<Player> p) override {
        std::lock_guard lock(mutex_);
        player_ = std::move(p);
    }
    void speak(const std::string& text) override {
        if (text.empty()) return;
        auto synthesizer = SpeechSynthesizer::make();
        // weak_from_this gives a usable pointer only if this object is owned by a shared_ptr, as
        // makeImpl arranges.
        synthesizer->setDelegate(weak_from_this());
        {
            std::lock_guard lock(mutex_);
            synthesizer->setVoice(voice_);
            synthesizer->setVolume(volume_);
            synthesizer->setRate(rate_);
            // The list keeps the synthesizer alive after speak returns. It is added before the
            // speech starts, so even a very early end report finds it there to remove.
            synthesizers_.push_back(synthesizer);
        }
        synthesizer->startSpeaking(text);
    }
    void stop() override {
        std::vector<std::shared_ptr<SpeechSynthesizer>> speaking;
        {
            std::lock_guard lock(mutex_);
            // Works on a copy, because an end report during the loop erases from synthesizers_ and
            // would upset an iteration over it.
            speaking = synthesizers_;
        }
        for (auto& s : speaking) s->stopSpeaking();
    }
    void synthesizerDidFinishSpeaking(SpeechSynthesizer& synthesizer, bool) override {
        std::lock_guard lock(mutex_);
        // Found by address, since several synthesizers can be speaking at once, even the same
        // text.
        std::erase_if(synthesizers_, [&](const auto& s) { return s.get() == &synthesizer; });
    }
    std::vector<std::shared_ptr<SpeechSynthesizer>> synthesizers() const {
        std::lock_guard lock(mutex_);
        return synthesizers_;
    }

private:
    mutable std::recursive_mutex mutex_;
    std::vector<std::shared_ptr<SpeechSynthesizer>> synthesizers_;
    std::optional<std::string> voice_;
    float volume_ = 1.0f;
    float rate_ = 175;
    std::weak_ptr<Player> player_;  // the player holds the speaker: never the other way round
};

}  // namespace

// The delegate is set after construction because the shared_ptr it is taken from does not exist
// inside the constructor. Concurrent has no synthesizer yet and sets the delegate on each one it
// makes in speak.
std::shared_ptr<SpeechSubtitleSpeaker::Impl> SpeechSubtitleSpeaker::makeImpl(Mode mode) {
    switch (mode) {
    case Mode::queued: {
        auto impl = std::make_shared<Queued>();
        impl->synthesizer()->setDelegate(impl);
        return impl;
    }
    case Mode::autosync: {
        auto impl = std::make_shared<Autosync>();
        impl->synthesizer()->setDelegate(impl);  // held weakly by the synthesizer
        return impl;
    }
    default: return std::make_shared<Concurrent>();
    }
}

// Takes its starting volume from the implementation, so volume() agrees with the synthesizer
// before anyone sets it.
SpeechSubtitleSpeaker::SpeechSubtitleSpeaker(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) { volume_ = impl_->volume(); }

std::shared_ptr<SpeechSubtitleSpeaker> SpeechSubtitleSpeaker::make(Mode mode) {
    return std::shared_ptr<SpeechSubtitleSpeaker>(new SpeechSubtitleSpeaker(makeImpl(mode)));
}

// Stopping also resumes a video that autosync holds, which would otherwise stay suspended after
// the speaker is gone.
SpeechSubtitleSpeaker::~SpeechSubtitleSpeaker() {
    if (impl_) impl_->stop();
}

SpeechSubtitleSpeaker::Mode SpeechSubtitleSpeaker::mode() const { return impl()->mode(); }

std::shared_ptr<SpeechSubtitleSpeaker::Impl> SpeechSubtitleSpeaker::impl() const {
    std::lock_guard lock(mutex_);
    return impl_;
}

float SpeechSubtitleSpeaker::volume() const {
    std::lock_guard lock(mutex_);
    return volume_;
}
// Remembers the wanted volume even while muted and sends on the heard one. At 0.6 and muted the
// implementation has 0; setting 0.8 stores 0.8 but still sends 0, and unmuting then sends 0.8.
void SpeechSubtitleSpeaker::setVolume(float volume) {
    std::shared_ptr<Impl> current;
    float heard;
    {
        std::lock_guard lock(mutex_);
        volume_ = volume;
        current = impl_;
        heard = isMuted_ ? 0.0f : volume_;
    }
    current->setVolume(heard);
}
bool SpeechSubtitleSpeaker::isMuted() const {
    std::lock_guard lock(mutex_);
    return isMuted_;
}
void SpeechSubtitleSpeaker::setMuted(bool muted) {
    std::shared_ptr<Impl> current;
    float heard;
    {
        std::lock_guard lock(mutex_);
        isMuted_ = muted;
        current = impl_;
        heard = isMuted_ ? 0.0f : volume_;
    }
    current->setVolume(heard);
}

void SpeechSubtitleSpeaker::adoptPlayer(Player& player) {
    auto current = impl();
    // If the earlier player has expired this compares null with the address, so the new one is
    // taken over.
    if (current->player().get() == &player) return;
    current->setPlayer(player.sharedAs<Player>());
}
std::string SpeechSubtitleSpeaker::string() const {
    std::lock_guard lock(mutex_);
    return string_;
}

void SpeechSubtitleSpeaker::setRendererProvider(Impl::RendererProvider provider) {
    std::lock_guard lock(mutex_);
    // A copy is kept for setMode to give to the next implementation; modes that do not look for a
    // renderer ignore the call.
    rendererProvider_ = provider;
    impl_->setRendererProvider(std::move(provider));
}

// Prepares the new implementation fully before it is published, so no caller gets one with
// settings missing. string_ is left as it is: the text last spoken is not repeated just because
// the mode changed.
void SpeechSubtitleSpeaker::setMode(Mode mode) {
    auto old = impl();
    if (old->mode() == mode) return;
    auto made = makeImpl(mode);
    {
        std::lock_guard lock(mutex_);
        if (rendererProvider_) made->setRendererProvider(rendererProvider_);
    }
    made->setPlayer(old->player());
    made->setVoice(old->voice());
    {
        std::lock_guard lock(mutex_);
        // Taken from the speaker and not from the old implementation, whose volume is 0 while
        // muted.
        made->setVolume(isMuted_ ? 0.0f : volume_);
    }
    made->setRate(old->rate());
    old->stop();
    std::lock_guard lock(mutex_);
    impl_ = std::move(made);
}

// The set is ordered, so texts come out in track order whatever order the indexes were given in. A
// missing track, or one without a subtitle list, gives an empty text.
std::string SpeechSubtitleSpeaker::textOf(const std::shared_ptr<Track>& track, const std::set<int>& indexes) {
    std::u16string text;
    auto list = track && track->impl() ? track->impl()->subtitles() : nullptr;
    if (!list) return {};
    for (int index : indexes) {
        if (index < 0 || size_t(index) >= list->size()) continue;
        for (const auto& content : (*list)[size_t(index)].contents) {
            const auto* string = dynamic_cast<const SubtitleString*>(content.get());
            // Contents that are not text, such as images, add neither words nor a separator.
            if (!string) continue;
            std::u16string piece;
            for (char16_t c : string->attributedString.string()) {
                if (c == u'\n')
                    piece += u", ";
                else
                    piece += c;
            }
            if (!text.empty()) text += u", ";
            text += piece;
        }
    }
    return platform::toUtf8(text);
}

void SpeechSubtitleSpeaker::speak(const std::shared_ptr<Track>& track, const std::set<int>& indexes) {
    const std::string text = textOf(track, indexes);
    std::shared_ptr<Impl> current;
    {
        std::lock_guard lock(mutex_);
        // Compared and stored under one lock, so two calls with the same text cannot both pass. An
        // empty set of subtitles gives an empty text, which is stored but not spoken; the same
        // line shown again after such a gap is therefore read again.
        if (platform::compareStrings(platform::toUtf16(text), platform::toUtf16(string_), platform::caseInsensitiveCompare) ==
            platform::ComparisonResult::same)
            return;
        string_ = text;
        current = impl_;
    }
    current->speak(text);
}

// The player is released last, because autosync's stop needs it to find the renderer to resume.
// Clearing the text lets the same line be spoken when the speaker is used again.
void SpeechSubtitleSpeaker::stop() {
    auto current = impl();
    current->stop();
    {
        std::lock_guard lock(mutex_);
        string_.clear();
    }
    current->setPlayer(nullptr);
}

void SpeechSubtitleSpeaker::playerDidRemoveTrack(Player&, const std::shared_ptr<Track>&) { stop(); }

void SpeechSubtitleSpeaker::playerSubtitlesDidChange(Player& player, const std::set<int>& indexes, bool changed,
                                               const std::shared_ptr<Track>& track, double) {
    if (!changed) return;
    adoptPlayer(player);
    speak(track, indexes);
}

// Unlike stop, keeps the player, as playback goes on after the seek; the text is forgotten so that
// landing on the same subtitle reads it again.
void SpeechSubtitleSpeaker::playerWillSeek(Player& player) {
    adoptPlayer(player);
    impl()->stop();
    std::lock_guard lock(mutex_);
    string_.clear();
}

}  // namespace tavren

namespace tavren {

std::string SpeechSubtitleSpeaker::voice() const { return impl()->voice().value_or(std::string()); }

void SpeechSubtitleSpeaker::setVoice(const std::string& voice) {
    // An empty name becomes no value, the form in which the implementations keep the system voice;
    // voice() turns it back into an empty string.
    impl()->setVoice(voice.empty() ? std::nullopt : std::optional<std::string>(voice));
}

float SpeechSubtitleSpeaker::rate() const { return impl()->rate(); }

void SpeechSubtitleSpeaker::setRate(float wordsPerMinute) { impl()->setRate(wordsPerMinute); }

}  // namespace tavren
