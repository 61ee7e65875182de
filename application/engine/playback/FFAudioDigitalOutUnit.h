#pragma once
// The pass-through unit of a player's audio output: sends the IEC 61937 bursts of one AC-3 or DTS stream, unchanged,
// through the digital stream of a device. The device is taken for the unit (hog mode, a digital format at the stream's
// rate) from creation until cleanup, destruction or a device change. The decoding side queues bursts with their media
// times in a raw data queue; the device's I/O block copies one queued block per cycle into the device's buffer, gated
// and reported through the playback clock like analog audio. Nothing changes the sound of encoded audio: volume only
// mutes (0 silences), and rate, equaliser and delay are stored without effect.
//
// Threads: the command queue queues and clears (taking the data lock); the I/O block, on the device's I/O thread, only
// tries the lock and plays silence when it is busy. Mode and mute are atomics read there. The block holds the unit's
// shared state, never the unit itself, so the unit's teardown (which stops the I/O and waits for the cycle in
// progress) never runs on the I/O thread; once the unit is gone the block writes only zeros.
#include <atomic>
#include <memory>
#include <mutex>

#include "application/engine/playback/FFAudioOut.h"
#include "application/engine/playback/FFAudioQueue.h"
#include "application/engine/playback/FFAudioOutUnit.h"

namespace tavren {

class FFAudioDigitalOutUnit final : public FFAudioOutputUnit {
public:
    FFAudioDigitalOutUnit(AVStream* stream, AudioDevicePtr device);
    ~FFAudioDigitalOutUnit() override;
    FFAudioDigitalOutUnit(const FFAudioDigitalOutUnit&) = delete;
    FFAudioDigitalOutUnit& operator=(const FFAudioDigitalOutUnit&) = delete;

    // FFAudioOutputUnit
    AVStream* stream() const override { return stream_; }
    FFMovieState mode() const override { return static_cast<FFMovieState>(core_->mode.load()); }
    void setMode(FFMovieState mode) override { core_->mode.store(static_cast<int64_t>(mode)); }
    float volume() const override { return core_->volume.load(); }
    // Stores it; 0 mutes.
    void setVolume(float volume) override;
    float rate() const override { return rate_.load(); }
    void setRate(float rate) override { rate_.store(rate); }
    AudioDevicePtr audioDevice() const override;
    // Stops pass-through on the current device and starts it on the new one.
    void setAudioDevice(AudioDevicePtr device) override;
    std::shared_ptr<FFAVSyncer> AVSyncer() const override;
    void setAVSyncer(std::shared_ptr<FFAVSyncer> syncer) override;
    // The media time of the block playing now.
    double currentTime() const override { return core_->currentTime.load(); }
    // Half the queue's blocks waiting (or set so): the decoding side then waits instead of overwriting what has not
    // been played, which a file with nothing else to pace its reading would otherwise do.
    bool isBufferFull() const override;
    bool isBufferEmpty() const override;
    void clearAudioBuffer() override;
    // Stops pass-through; returns once no I/O cycle runs.
    void cleanup() override;

    bool isMuted() const { return core_->muted.load(); }
    bool eqEnabled() const { return eqEnabled_.load(); }
    void setEqEnabled(bool on) { eqEnabled_.store(on); }
    double delay() const { return delay_.load(); }
    void setDelay(double delay) { delay_.store(delay); }
    void setCurrentTime(double time) { core_->currentTime.store(time); }
    void setIsBufferFull(bool full) { isBufferFull_.store(full); }
    int streamIndex() const { return core_->streamIndex; }
    int sampleRate() const { return sampleRate_; }
    // Whether the device took the unit's stream (a device that cannot start pass-through leaves the unit silent).
    bool isRunning() const;

    // Queues a burst of `size` bytes at media time `time`: two blocks or more are queued as that many whole blocks,
    // each at the time; less goes in whole, split over blocks by the queue.
    void addAudioData(const uint8_t* bytes, double time, int32_t size);
    // The queue's block size (the device's cycle once the first cycle ran).
    int64_t blockSize() const;
    // Holds the data lock as the decoding side does while it queues (tests: the I/O block then plays silence).
    std::unique_lock<std::mutex> holdDataLock() { return std::unique_lock<std::mutex>(core_->dataLock); }

private:
    // What the I/O block reads: kept alive by the block, so the unit may go at any time.
    struct Core {
        std::atomic<int64_t> mode{0};
        std::atomic<float> volume{1};
        std::atomic<bool> muted{false};
        std::atomic<bool> alive{true};
        std::atomic<double> currentTime{0};
        int streamIndex = 0;
        std::mutex dataLock;  // the queue and the clock
        FFAudioRawDataQueue dataQueue;
        std::weak_ptr<FFAVSyncer> syncer;
    };
    static void renderCycle(Core& core, const platform::AudioTimeStamp& outputTime, platform::AudioBufferList& output);
    platform::AudioDeviceIOBlock makeBlock() const;
    void start();

    AVStream* stream_;
    int sampleRate_;
    std::optional<DigitalAudioCodec> codec_;
    std::shared_ptr<Core> core_;
    std::atomic<bool> isBufferFull_{false};
    std::atomic<bool> eqEnabled_{false};
    std::atomic<float> rate_{0};
    std::atomic<double> delay_{0};
    mutable std::mutex deviceMutex_;
    AudioDevicePtr audioDevice_;
    bool running_ = false;
};

// The product's pass-through: the factory and data sink FFAudioOut takes.
FFAudioOut::DigitalUnitFactory makeDigitalOutUnitFactory();
FFAudioOut::DigitalDataSink makeDigitalDataSink();

}  // namespace tavren
