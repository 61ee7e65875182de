#include "platform/speech/SpeechSynthesizer.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <thread>
#include <type_traits>
#include <vector>

#include "platform/coreaudio/AudioHardware.h"
#include "platform/foundation/LoadedLibrary.h"

extern "C" {
#include <espeak-ng/speak_lib.h>
}

namespace platform {

namespace {

std::mutex& factoryMutex() {
    static std::mutex m;
    return m;
}
SpeechSynthesizer::Factory& factorySlot() {
    static SpeechSynthesizer::Factory f;
    return f;
}

}  // namespace

std::shared_ptr<SpeechSynthesizer> SpeechSynthesizer::make() {
    Factory factory;
    {
        std::lock_guard lock(factoryMutex());
        factory = factorySlot();
    }
    return factory ? factory() : makeESpeakSynthesizer();
}

void SpeechSynthesizer::setFactory(Factory factory) {
    std::lock_guard lock(factoryMutex());
    factorySlot() = std::move(factory);
}

bool SpeechSynthesizer::hasFactory() {
    std::lock_guard lock(factoryMutex());
    return bool(factorySlot());
}

void SpeechSynthesizer::setDelegate(std::weak_ptr<SpeechSynthesizerDelegate> delegate) {
    std::lock_guard lock(delegateMutex_);
    delegate_ = std::move(delegate);
}

std::shared_ptr<SpeechSynthesizerDelegate> SpeechSynthesizer::delegate() const {
    std::lock_guard lock(delegateMutex_);
    return delegate_.lock();
}

void SpeechSynthesizer::reportFinished(bool finishedSpeaking) {
    if (auto d = delegate()) d->synthesizerDidFinishSpeaking(*this, finishedSpeaking);
}

// --- espeak-ng ---------------------------------------------------------------------------------------------------

namespace {

// The few functions of espeak-ng the synthesizers call, looked up in the library opened when speech is first used
// (not at the player's start).
struct ESpeakCalls {
    decltype(&espeak_Initialize) initialize = nullptr;
    decltype(&espeak_SetSynthCallback) setSynthCallback = nullptr;
    decltype(&espeak_ListVoices) listVoices = nullptr;
    decltype(&espeak_SetVoiceByName) setVoiceByName = nullptr;
    decltype(&espeak_SetParameter) setParameter = nullptr;
    decltype(&espeak_Synth) synth = nullptr;
    std::string error;  // why speech is unavailable; empty once every call was found
};

constexpr const char* kESpeakLibrary = "libespeak-ng.so.1";

ESpeakCalls loadESpeakCalls(const std::string& soname) {
    ESpeakCalls c;
    platform::LoadedLibrary library(soname);  // kept for the process: its thread runs in it
    if (!library.isOpen()) {
        c.error = "The speech library (" + soname + ") cannot be loaded: " + library.openError();
        return c;
    }
    library.find(c.initialize, "espeak_Initialize");
    library.find(c.setSynthCallback, "espeak_SetSynthCallback");
    library.find(c.listVoices, "espeak_ListVoices");
    library.find(c.setVoiceByName, "espeak_SetVoiceByName");
    library.find(c.setParameter, "espeak_SetParameter");
    library.find(c.synth, "espeak_Synth");
    if (library.lacksAFunction()) c.error = "The speech library (" + soname + ") lacks a function speech needs";
    return c;
}

struct ESpeakLibraryState {
    std::mutex mutex;
    std::string soname = kESpeakLibrary;
    const ESpeakCalls* calls = nullptr;
    // Every set ever loaded, kept reachable for the process (a test may point the loader elsewhere meanwhile).
    std::vector<std::unique_ptr<const ESpeakCalls>> loaded;
};

ESpeakLibraryState& espeakLibraryState() {
    static auto* state = new ESpeakLibraryState;  // never destroyed, like the library
    return *state;
}

// Loaded once, at the first use; a library that cannot be used is reported once on the error output.
const ESpeakCalls& espeakCalls() {
    auto& state = espeakLibraryState();
    std::lock_guard lock(state.mutex);
    if (!state.calls) {
        state.calls =
            state.loaded.emplace_back(std::make_unique<const ESpeakCalls>(loadESpeakCalls(state.soname))).get();
        if (!state.calls->error.empty()) std::fprintf(stderr, "speech: %s\n", state.calls->error.c_str());
    }
    return *state.calls;
}

class ESpeakSynthesizer;

// What the engine thread renders into: a synthesizer's buffer for one generation of its speech.
struct Sink {
    std::weak_ptr<ESpeakSynthesizer> owner;
    uint64_t generation = 0;
};

// The one espeak-ng instance of the process and its synthesis thread.
class Engine {
public:
    static Engine& shared() {
        static Engine* engine = new Engine();  // lives for the process: its thread may outlast static destruction
        return *engine;
    }
    struct Job {
        std::shared_ptr<Sink> sink;
        std::string text;
        std::string voice;
        int rate = espeakRATE_NORMAL;
    };
    void submit(Job job) {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        cv_.notify_one();
    }
    int sampleRate() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [this] { return started_; });
        return sampleRate_;
    }
    std::vector<std::string> voices() {
        sampleRate();
        std::lock_guard lock(mutex_);
        std::vector<std::string> names;
        for (const auto& v : voices_) names.push_back(v.name);
        return names;
    }
    std::vector<SpeechSynthesizer::VoiceInfo> voiceInfos() {
        sampleRate();
        std::lock_guard lock(mutex_);
        return voices_;
    }

private:
    Engine() : thread_([this] { run(); }) { thread_.detach(); }
    void run();
    static int callback(short* wav, int count, espeak_EVENT* events);

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Job> jobs_;
    bool started_ = false;
    int sampleRate_ = 22050;
    std::vector<SpeechSynthesizer::VoiceInfo> voices_;
    std::thread thread_;
};

class ESpeakSynthesizer final : public SpeechSynthesizer, public AudioRenderSource {
public:
    explicit ESpeakSynthesizer(std::shared_ptr<AudioHardware> hardware) : hardware_(std::move(hardware)) {}
    ~ESpeakSynthesizer() override {
        {
            std::lock_guard lock(mutex_);
            ++generation_;
            shutdown_ = true;
        }
        cv_.notify_all();
        if (stream_) stream_->stop();  // no render runs past this
        if (reporter_.joinable()) {
            // The last owner may be a delegate running on the reporter itself.
            if (reporter_.get_id() == std::this_thread::get_id())
                reporter_.detach();
            else
                reporter_.join();
        }
    }

    bool startSpeaking(const std::string& text) override {
        if (isSpeaking()) stopSpeaking();
        if (!espeakCalls().error.empty()) return false;
        if (!ensureStream()) return false;
        auto sink = std::make_shared<Sink>();
        sink->owner = std::static_pointer_cast<ESpeakSynthesizer>(shared_from_this());
        Engine::Job job;
        {
            std::lock_guard lock(mutex_);
            sink->generation = ++generation_;
            samples_.clear();
            read_ = 0;
            synthesized_ = false;
            drained_ = false;
            speaking_ = true;
            job.voice = voice_.value_or(defaultVoice());
            job.rate = int(std::clamp(rate_, float(espeakRATE_MINIMUM), float(espeakRATE_MAXIMUM)));
        }
        job.sink = std::move(sink);
        job.text = text;
        Engine::shared().submit(std::move(job));
        return true;
    }

    void stopSpeaking() override {
        bool was;
        {
            std::lock_guard lock(mutex_);
            was = speaking_;
            ++generation_;  // the engine drops what it still renders for the old one
            speaking_ = false;
            samples_.clear();
            read_ = 0;
        }
        if (was) reportFinished(false);
    }

    bool isSpeaking() const override {
        std::lock_guard lock(mutex_);
        return speaking_;
    }
    std::optional<std::string> voice() const override {
        std::lock_guard lock(mutex_);
        return voice_;
    }
    void setVoice(const std::optional<std::string>& voice) override {
        std::lock_guard lock(mutex_);
        voice_ = voice;
    }
    float volume() const override { return volume_.load(); }
    void setVolume(float volume) override { volume_.store(std::clamp(volume, 0.0f, 1.0f)); }
    float rate() const override {
        std::lock_guard lock(mutex_);
        return rate_;
    }
    void setRate(float rate) override {
        std::lock_guard lock(mutex_);
        rate_ = rate;
    }

    // Engine thread: samples of a generation; false once that generation is gone (the engine stops rendering it).
    bool append(uint64_t generation, const short* wav, int count) {
        std::lock_guard lock(mutex_);
        if (generation != generation_) return false;
        for (int i = 0; i < count; ++i) samples_.push_back(float(wav[i]) / 32768.0f);
        return true;
    }
    void synthesisEnded(uint64_t generation) {
        {
            std::lock_guard lock(mutex_);
            if (generation != generation_) return;
            synthesized_ = true;
        }
        cv_.notify_all();
    }

    // Render thread: never waits for the lock; a busy lock plays a buffer of silence.
    void renderOutput(const AudioTimeStamp&, uint32_t frames, float* out) override {
        std::fill(out, out + frames, 0.0f);
        std::unique_lock lock(mutex_, std::try_to_lock);
        if (!lock.owns_lock() || !speaking_) return;
        const float gain = volume_.load();
        const size_t n = std::min<size_t>(frames, samples_.size() - read_);
        for (size_t i = 0; i < n; ++i) out[i] = samples_[read_ + i] * gain;
        read_ += n;
        if (synthesized_ && read_ >= samples_.size() && !drained_) {
            drained_ = true;
            drainedGeneration_ = generation_;
            lock.unlock();
            cv_.notify_all();
        }
    }

private:
    bool ensureStream() {
        std::lock_guard lock(streamMutex_);
        if (stream_) return true;
        auto hardware = hardware_ ? hardware_ : AudioHardware::shared();
        if (!hardware) return false;
        AudioOutputFormat format{double(Engine::shared().sampleRate()), 1};
        stream_ = hardware->openOutputStream(0, format, this);
        if (!stream_ || !stream_->start()) {
            stream_.reset();
            return false;
        }
        reporter_ = std::thread([this] { reportEnds(); });
        return true;
    }

    // Tells the delegate when a generation's samples have all been played.
    void reportEnds() {
        std::unique_lock lock(mutex_);
        while (true) {
            cv_.wait(lock, [this] { return shutdown_ || drained_; });
            if (shutdown_) return;
            drained_ = false;
            if (drainedGeneration_ != generation_ || !speaking_) continue;
            speaking_ = false;
            lock.unlock();
            reportFinished(true);
            lock.lock();
        }
    }

    std::shared_ptr<AudioHardware> hardware_;
    std::mutex streamMutex_;
    std::unique_ptr<AudioOutputStream> stream_;
    std::thread reporter_;

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<float> samples_;
    size_t read_ = 0;
    uint64_t generation_ = 0;
    uint64_t drainedGeneration_ = 0;
    bool synthesized_ = false;
    bool speaking_ = false;
    bool drained_ = false;
    bool shutdown_ = false;
    std::optional<std::string> voice_;
    float rate_ = espeakRATE_NORMAL;
    std::atomic<float> volume_{1.0f};
};

int Engine::callback(short* wav, int count, espeak_EVENT* events) {
    auto* sink = events ? static_cast<Sink*>(events->user_data) : nullptr;
    if (!sink) return 0;
    auto owner = sink->owner.lock();
    if (!owner) return 1;
    if (wav && count > 0 && !owner->append(sink->generation, wav, count)) return 1;
    return 0;
}

void Engine::run() {
    const ESpeakCalls& espeak = espeakCalls();
    if (!espeak.error.empty()) {
        // No speech in this process: no voices, the default rate, and synthesizers that refuse to speak.
        {
            std::lock_guard lock(mutex_);
            started_ = true;
        }
        cv_.notify_all();
        return;
    }
    const int rate = espeak.initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, espeakINITIALIZE_DONT_EXIT);
    espeak.setSynthCallback(&Engine::callback);
    {
        std::lock_guard lock(mutex_);
        started_ = true;
        if (rate > 0) sampleRate_ = rate;
        if (const espeak_VOICE** list = espeak.listVoices(nullptr))
            for (; *list; ++list)
                if ((*list)->name) {
                    // languages: a priority byte, then a zero-terminated name, repeated; the first is the main one.
                    std::string language;
                    if (const char* languages = (*list)->languages; languages && languages[0]) language = languages + 1;
                    voices_.push_back({(*list)->name, (*list)->name, language});
                }
    }
    cv_.notify_all();
    while (true) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            cv_.wait(lock, [this] { return !jobs_.empty(); });
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        espeak.setVoiceByName(job.voice.c_str());
        espeak.setParameter(espeakRATE, job.rate, 0);
        espeak.setParameter(espeakVOLUME, 100, 0);
        espeak.synth(job.text.c_str(), job.text.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr, job.sink.get());
        if (auto owner = job.sink->owner.lock()) owner->synthesisEnded(job.sink->generation);
    }
}

}  // namespace

std::shared_ptr<SpeechSynthesizer> makeESpeakSynthesizer(std::shared_ptr<AudioHardware> hardware) {
    return std::make_shared<ESpeakSynthesizer>(std::move(hardware));
}

int espeakSampleRate() { return Engine::shared().sampleRate(); }

std::optional<std::string> espeakLibraryError() {
    const std::string& error = espeakCalls().error;
    if (error.empty()) return std::nullopt;
    return error;
}

void SpeechSynthesizer::useESpeakLibrary(const std::string& soname) {
    auto& state = espeakLibraryState();
    std::lock_guard lock(state.mutex);
    state.soname = soname.empty() ? kESpeakLibrary : soname;
    state.calls = nullptr;
}

std::vector<std::string> SpeechSynthesizer::availableVoices() { return Engine::shared().voices(); }

std::vector<SpeechSynthesizer::VoiceInfo> SpeechSynthesizer::availableVoiceInfos() { return Engine::shared().voiceInfos(); }

std::string SpeechSynthesizer::defaultVoice() { return "en"; }

}  // namespace platform
