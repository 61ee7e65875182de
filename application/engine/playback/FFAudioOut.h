#pragma once
// The audio output of one player: one output unit per audio stream that plays, and the player-wide audio settings
// (volume, mute, rate, slow-motion rate, equaliser, device, play mode, clock), applied to every unit, including units
// added later. The audio track user adds and removes tracks and delivers decoded frames; the engine reads the buffer
// state and the current time through FFMediaOut.
//
// Threads: tracks, mode, rates, buffers and deliveries come from the command queue; volume, mute, equaliser and
// device may come from the main thread. The unit list is guarded; the render threads never touch this object.
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "application/engine/input/FFTrack.h"
#include "application/engine/playback/FFAudioOutUnit.h"
#include "application/engine/playback/FFMediaOut.h"

namespace tavren {

class FFAudioOut : public FFMediaOut {
public:
    FFAudioOut();
    ~FFAudioOut() override;

    // FFMediaOut
    double currentTime() const override;   // the first unit's
    bool isBufferFull() const override;    // any unit full
    bool isBufferEmpty() const override;   // every unit empty
    void flushBuffer() override;

    void clearBuffer();
    size_t unitCount() const;
    bool isDigitalOut() const;

    FFMovieState mode() const;
    void setMode(FFMovieState mode);
    float rate() const;
    void setRate(float rate);  // 0 or less: ignored
    float slowMotionRate() const;
    void setSlowMotionRate(float rate);
    float volume() const;
    // Stored, and given to the units unless muted: a muted output stays silent whatever the volume.
    void setVolume(float volume);
    bool isMuted() const;
    void setMuted(bool muted);
    bool isEqEnabled() const;
    void setEqEnabled(bool enabled);
    std::vector<float> eqValues() const;
    void setEqValues(const float* values);  // ten gains in dB
    AudioDevicePtr audioDevice() const;
    void setAudioDevice(AudioDevicePtr device);
    // The chosen device, or the system default device.
    AudioDevicePtr targetAudioDevice() const;
    std::shared_ptr<FFAVSyncer> AVSyncer() const;
    void setAVSyncer(std::shared_ptr<FFAVSyncer> syncer);  // for units added later

    void addAudioTrack(const std::shared_ptr<FFTrack>& track);
    void removeAudioTrack(const std::shared_ptr<FFTrack>& track);
    void reloadAudioTrack(const std::shared_ptr<FFTrack>& track);
    std::shared_ptr<FFAudioOutputUnit> audioOutUnitWithStream(const AVStream* stream) const;
    std::vector<std::shared_ptr<FFAudioOutputUnit>> units() const;

    void addAudioFrame(AVFrame* frame, double time, const AVStream* stream);
    void addAudioData(const uint8_t* bytes, double time, int32_t size, const AVStream* stream);

    // Pass-through units come from the digital output, which installs its maker here; without one a pass-through
    // track gets an analog unit.
    using DigitalUnitFactory =
        std::function<std::shared_ptr<FFAudioOutputUnit>(AVStream* stream, AudioDevicePtr device)>;
    static void setDigitalUnitFactory(DigitalUnitFactory factory);
    static DigitalUnitFactory installedDigitalUnitFactory();
    // How a pass-through unit takes a burst (set with the factory).
    using DigitalDataSink = std::function<void(FFAudioOutputUnit& unit, const uint8_t* bytes, double time, int32_t size)>;
    static void setDigitalDataSink(DigitalDataSink sink);
    static DigitalDataSink installedDigitalDataSink();

private:
    float unitVolume() const { return muted_ ? 0.0f : volume_; }

    mutable std::recursive_mutex mutex_;
    float eqValues_[FFAudioOutUnit::kBands] = {};
    std::vector<std::shared_ptr<FFAudioOutputUnit>> audioOutUnits_;
    bool muted_ = false;
    bool eqEnabled_ = false;
    float volume_ = 1;
    float rate_ = 1;
    float slowMotionRate_ = 1;
    FFMovieState mode_ = FFMovieState::initial;
    AudioDevicePtr audioDevice_;
    std::weak_ptr<FFAVSyncer> syncer_;
};

}  // namespace tavren
